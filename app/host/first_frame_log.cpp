#include "first_frame_log.h"

#include <QQuickView>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace morvell {

void logFirstFrameIfAsked(QQuickView &view)
{
    if (!qEnvironmentVariableIsSet("MORVELL_LOG_FIRST_FRAME"))
        return;
    // 0: only empty frames so far; 1: a frame with the root view is on its way; 2: logged.
    // The render thread syncs while the GUI thread waits, so the root can be looked at there.
    auto stage = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        &view, &QQuickWindow::afterSynchronizing, &view,
        [&view, stage] {
            if (stage->load() == 0 && view.rootObject())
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
