#include "refresh_call.h"

#include <QScopeGuard>

namespace morvell {

RefreshCall::RefreshCall(QObject *parent) : QObject(parent)
{
}

void RefreshCall::setAppState(AppState *state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT appStateChanged();
}

void RefreshCall::start()
{
    if (!m_state)
        return;
    if (m_running++ == 0)
        Q_EMIT runningChanged();
    // Launched through the state, so a failure becomes the status line as for any other action.
    m_state->launch([self = QPointer<RefreshCall>(this), sync = QPointer<SyncController>(m_state->sync())] {
        return call(self, sync);
    });
}

QCoro::Task<> RefreshCall::call(QPointer<RefreshCall> self, QPointer<SyncController> sync)
{
    // Ends the call however the resync ends, an escaping error included.
    const auto end = qScopeGuard([self] {
        if (self)
            self->ended();
    });
    if (sync)
        co_await sync->resync();
}

void RefreshCall::ended()
{
    if (--m_running == 0)
        Q_EMIT runningChanged();
}

} // namespace morvell
