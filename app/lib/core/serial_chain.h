#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <coroutine>
#include <memory>

namespace morvell {

// Runs asynchronous operations one at a time in the order they were enqueued. A failed
// operation reports its error to its own caller only; the next one still runs.
class SerialChain {
    // Completion of one step; the step after it waits here.
    struct Link {
        bool done = false;
        std::coroutine_handle<> waiter;

        void finish()
        {
            done = true;
            if (auto next = std::exchange(waiter, {})) {
                // Resumed from the event loop, so the next step never runs inside this one's unwinding.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
            }
        }
        auto wait()
        {
            struct Awaiter {
                Link *link;
                bool await_ready() const noexcept { return link->done; }
                void await_suspend(std::coroutine_handle<> h) noexcept { link->waiter = h; }
                void await_resume() const noexcept {}
            };
            return Awaiter{this};
        }
    };

public:
    SerialChain() { m_tail->done = true; }

    // `op` is called (and its work started) only after every earlier operation has completed.
    template <class Op> auto enqueue(Op op) -> decltype(op())
    {
        auto previous = std::exchange(m_tail, std::make_shared<Link>());
        return run(std::move(previous), m_tail, std::move(op));
    }

private:
    template <class Op>
    static auto run(std::shared_ptr<Link> previous, std::shared_ptr<Link> mine, Op op) -> decltype(op())
    {
        co_await previous->wait();
        struct Finish {
            std::shared_ptr<Link> link;
            ~Finish() { link->finish(); }
        } finish{mine};
        co_return co_await op();
    }

    std::shared_ptr<Link> m_tail = std::make_shared<Link>();
};

} // namespace morvell
