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
#include <functional>

namespace morvell {

QCoro::Task<AppState *> startAppState(QObject *parent, AppDb::OpenProgress progress,
                                      std::function<void(AppState *)> made)
{
    std::shared_ptr<AppDb> db = co_await AppDb::open(std::move(progress));
    auto state = std::make_unique<AppState>(db);
    // Side by side, each on a thread of its own: the stored lists and the secure store (init), the
    // model file's header (ping), and on this one whatever `made` builds while they answer.
    QCoro::Task<> init = state->init();
    QCoro::Task<> ping = state->pingModel();
    std::exception_ptr failure;
    try {
        if (made)
            made(state.get());
        co_await init;
    } catch (...) {
        failure = std::current_exception();
    }
    // The ping uses the state: it finishes even after a failed init, whose error comes first.
    try {
        co_await ping;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure) {
        // What `made` built may still show the state: it goes once the caller has replaced that.
        state.release()->deleteLater();
        std::rethrow_exception(failure);
    }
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
    // The screens are made while the state loads: a restored account's home screen is ready
    // when its lists come.
    const auto showScreens = [view](AppState *state) {
        view->setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(state)}});
        view->setSource(QUrl(QStringLiteral("qrc:/Morvell/ui/RootView.qml")));
    };
    try {
        co_await startAppState(view, progress, showScreens);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logLine(QStringLiteral("[startup] fatal: ") + errorText(failure) + QLatin1Char('\n') + errorStackTrace(failure));
    view->setInitialProperties({{QStringLiteral("message"), errorText(failure)}});
    view->setSource(QUrl(QStringLiteral("qrc:/Morvell/ui/StartupErrorView.qml")));
}

} // namespace morvell
