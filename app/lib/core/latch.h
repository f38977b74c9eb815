#pragma once

#include <QCoreApplication>
#include <QList>
#include <coroutine>
#include <memory>

namespace morvell {

// A one-shot event that any number of coroutines can wait for. Waiters resume from the event
// loop, never inside the code that finishes it.
class Latch {
public:
    void finish()
    {
        m_done = true;
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    auto wait()
    {
        struct Awaiter {
            Latch *latch;
            bool await_ready() const noexcept { return latch->m_done; }
            void await_suspend(std::coroutine_handle<> h) { latch->m_waiters.append(h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    bool m_done = false;
    QList<std::coroutine_handle<>> m_waiters;
};

} // namespace morvell
