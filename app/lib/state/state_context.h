#pragma once

#include "core/serial_chain.h"
#include "data/app_db.h"
#include "state/sync_run.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>

namespace morvell {

// What every part of the state shares, owned by the root: the database, the one write chain, the
// clock every sync run is checked against and the launcher of operations nobody awaits.
class StateContext {
public:
    explicit StateContext(std::shared_ptr<AppDb> db) : m_db(std::move(db)) {}

    AppDb &db() const { return *m_db; }
    const std::shared_ptr<AppDb> &sharedDb() const { return m_db; }

    // The generation and session every sync run is checked against.
    SyncClock &clock() const { return *m_clock; }
    std::shared_ptr<const SyncClock> sharedClock() const { return m_clock; }

    // Every database write goes through this chain: one at a time, in request order.
    template <class Op> auto dbWrite(Op op) -> decltype(op()) { return m_writeChain.enqueue(std::move(op)); }

    // Where an error that escapes a launched operation goes (the status line).
    void setErrorSink(std::function<void(const std::exception_ptr &)> sink) { m_errorSink = std::move(sink); }
    void reportError(const std::exception_ptr &error) const
    {
        if (m_errorSink)
            m_errorSink(error);
    }

    // Runs an operation nobody awaits. It does not start once `owner` is gone, and an error that
    // escapes it becomes the status line instead of vanishing. The context outlives every owner.
    template <class Op> void launch(QObject *owner, Op op)
    {
        runLaunched(QPointer<QObject>(owner), this, std::move(op));
    }
    // Launched operations that have started and not yet ended: zero when the state is at rest.
    int runningLaunched() const { return m_running; }

private:
    template <class Op> static QCoro::Task<> runLaunched(QPointer<QObject> owner, StateContext *context, Op op)
    {
        if (!owner)
            co_return;
        ++context->m_running;
        try {
            co_await op();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (owner)
                context->reportError(error);
        }
        // The owners die with the context: a gone owner means there is no count left to keep.
        if (owner)
            --context->m_running;
    }

    const std::shared_ptr<AppDb> m_db;
    const std::shared_ptr<SyncClock> m_clock = std::make_shared<SyncClock>();
    SerialChain m_writeChain;
    std::function<void(const std::exception_ptr &)> m_errorSink;
    int m_running = 0;
};

} // namespace morvell
