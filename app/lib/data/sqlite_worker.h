#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <functional>
#include <memory>

struct sqlite3;

namespace morvell {

// One background thread that owns one SQLite connection. Jobs run on it one at a time, in the
// order they were posted; the caller awaits the result on its own event loop.
class SqliteWorker {
public:
    SqliteWorker();
    ~SqliteWorker();
    SqliteWorker(const SqliteWorker &) = delete;
    SqliteWorker &operator=(const SqliteWorker &) = delete;

    // Runs `job` on the worker with the connection (null until a job has opened one).
    // Not a coroutine on purpose: callers build the job in a statement of its own and then
    // await the future, which keeps capturing lambdas out of co_await expressions.
    template <class T> QFuture<T> run(std::function<T(sqlite3 *&)> job)
    {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        post([this, promise, job = std::move(job)] {
            try {
                if constexpr (std::is_void_v<T>) {
                    job(m_db);
                } else {
                    promise->addResult(job(m_db));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

private:
    void post(std::function<void()> fn);

    QThread m_thread;
    QObject *m_context = nullptr;
    sqlite3 *m_db = nullptr; // touched only on m_thread
};

} // namespace morvell
