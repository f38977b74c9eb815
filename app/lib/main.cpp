#include "main.h"

#include "core/errors.h"
#include "core/log.h"
#include "state/app_state.h"
#include "ui/closed_network.h"

#include <QQuickView>
#include <QUrl>

namespace morvell {

QCoro::Task<AppState *> startAppState(QObject *parent)
{
    std::shared_ptr<AppDb> db = co_await AppDb::open();
    auto state = std::make_unique<AppState>(db);
    co_await state->init();
    co_await state->pingModel();
    // New mail comes in while the window is open.
    state->live()->setActive(true);
    state->setParent(parent);
    co_return state.release();
}

QCoro::Task<> appMain(QQuickView *view)
{
    // Before anything is loaded: no view of ours may reach the network, the error view included.
    closeEngineNetwork(*view->engine());
    std::exception_ptr failure;
    try {
        AppState *state = co_await startAppState(view);
        view->setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(state)}});
        view->setSource(QUrl(QStringLiteral("qrc:/Morvell/ui/RootView.qml")));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logLine(QStringLiteral("[startup] fatal: ") + errorText(failure) + QLatin1Char('\n') + errorStackTrace(failure));
    view->setInitialProperties({{QStringLiteral("message"), errorText(failure)}});
    view->setSource(QUrl(QStringLiteral("qrc:/Morvell/ui/StartupErrorView.qml")));
}

} // namespace morvell
