#include "startup.h"

#include "core/errors.h"
#include "core/log.h"
#include "state/app_state.h"
#include "ui/closed_network.h"
#include "ui/opening_progress.h"

#include <QCoreApplication>
#include <QQuickView>
#include <QTimer>
#include <QUrl>

namespace morvell {

QCoro::Task<AppState *> startAppState(QObject *parent, AppDb::OpenProgress progress)
{
    std::shared_ptr<AppDb> db = co_await AppDb::open(std::move(progress));
    auto state = std::make_unique<AppState>(db);
    co_await state->init();
    co_await state->pingModel();
    // New mail comes in while the window is open.
    state->live()->setActive(true);
    state->setParent(parent);
    co_return state.release();
}

QCoro::Task<> quitApp(QQuickView *view, std::chrono::milliseconds limit)
{
    QTimer::singleShot(limit, QCoreApplication::instance(), &QCoreApplication::quit);
    // The state is the view's child once it has started; a start that failed has none.
    if (AppState *state = view->findChild<AppState *>(QString(), Qt::FindDirectChildrenOnly))
        co_await state->shutdown();
    QCoreApplication::quit();
}

QCoro::Task<> appMain(QQuickView *view)
{
    // Before anything is loaded: no view of ours may reach the network, the error view included.
    closeEngineNetwork(*view->engine());
    std::exception_ptr failure;
    // A build of the search index over stored mail (the first start after an upgrade) shows its
    // progress; the view says nothing when it ends in a moment.
    OpeningProgress opening;
    bool openingShown = false;
    const auto progress = [view, &opening, &openingShown](qint64 done, qint64 total) {
        opening.set(done, total);
        if (total > 0 && !openingShown) {
            openingShown = true;
            view->setInitialProperties({{QStringLiteral("progress"), QVariant::fromValue(&opening)}});
            view->setSource(QUrl(QStringLiteral("qrc:/Morvell/ui/OpeningView.qml")));
        }
    };
    try {
        AppState *state = co_await startAppState(view, progress);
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
