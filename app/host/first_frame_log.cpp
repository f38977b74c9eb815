#include "first_frame_log.h"

#include <QQuickItem>
#include <QQuickView>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace morvell {

namespace {

// The home screen's task or e-mail list is shown with its rows laid out.
bool showsListRows(QQuickView &view)
{
    if (!view.rootObject())
        return false;
    for (const char *name : {"taskList", "emailList"}) {
        const auto *list = view.rootObject()->findChild<QQuickItem *>(QLatin1String(name));
        // Its delegates are made before the frame is synchronised.
        const auto *rows = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
        if (rows && list->isVisible() && !rows->childItems().isEmpty())
            return true;
    }
    return false;
}

} // namespace

void logFirstFrameIfAsked(QQuickView &view)
{
    if (!qEnvironmentVariableIsSet("MORVELL_LOG_FIRST_FRAME"))
        return;
    // 0: no list with rows painted so far; 1: a frame with one is on its way; 2: logged. The
    // render thread syncs while the GUI thread waits, so the items can be looked at there.
    auto stage = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        &view, &QQuickWindow::afterSynchronizing, &view,
        [&view, stage] {
            if (stage->load() == 0 && showsListRows(view))
                stage->store(1);
        },
        Qt::DirectConnection);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [stage] {
            int synced = 1;
            if (!stage->compare_exchange_strong(synced, 2))
                return;
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::fprintf(stderr, "first frame: %.1f\n", std::chrono::duration<double, std::milli>(now).count());
            std::fflush(stderr);
        },
        Qt::DirectConnection);
}

} // namespace morvell
