#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>

struct sqlite3;

namespace morvell {

// One background thread that owns one SQLite connection. Jobs run on it one at a time, in the
// order they were posted; the caller awaits the result on its own event loop.
//
// Writes that the next sync would redo (fetched mail) may share one transaction, a group: it is
// committed after `kGroupWrites` of them (a job counts as the writes it says it holds), `kGroupMs` after it began,
// before any other job that is not a plain read, and before the connection closes ("db.group-ms" sets the age). A crash
// loses at most the open group, whole; the file stays consistent.
class SqliteWorker {
public:
    enum class Kind {
        // Commits an open group first: the job may open its own transaction or change settings.
        ordinary,
        // Reads only: runs inside an open group and sees what it holds.
        read,
        // Writes inside the group (one is opened when none is), in a savepoint of its own: a job
        // that throws leaves the group as it was before it.
        grouped,
        // Commits the group now and throws what lost an earlier group (a commit that failed on
        // its own, when its writers had already been answered).
        commit,
    };
    static constexpr int kGroupWrites = 64;
    static constexpr int kGroupMs = 250;

    SqliteWorker();
    ~SqliteWorker();
    SqliteWorker(const SqliteWorker &) = delete;
    SqliteWorker &operator=(const SqliteWorker &) = delete;

    // Runs `job` on the worker with the connection (null until a job has opened one).
    // Not a coroutine on purpose: callers build the job in a statement of its own and then
    // await the future, which keeps capturing lambdas out of co_await expressions.
    template <class T> QFuture<T> run(std::function<T(sqlite3 *&)> job, Kind kind = Kind::ordinary, int writes = 1)
    {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        post([this, promise, kind, writes, job = std::move(job)] {
            try {
                if constexpr (std::is_void_v<T>) {
                    within(kind, writes, [&] { job(m_db); });
                } else {
                    within(kind, writes, [&] { promise->addResult(job(m_db)); });
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }
    // A job that only reads (Kind::read).
    template <class T> QFuture<T> read(std::function<T(sqlite3 *&)> job) { return run<T>(std::move(job), Kind::read); }

private:
    void post(std::function<void()> fn);
    // Runs `body` as a job of `kind` asks (on the worker); a grouped one counts as `writes`.
    void within(Kind kind, int writes, const std::function<void()> &body);
    // Commits the open group, if any; rolls it back and throws when the commit fails.
    void commitGroup();
    // The same where the group's writers are not the ones told: the failure is also kept for
    // the next grouped or commit job.
    void commitGroupForWriters();
    // Throws (once) the failure that lost a group whose writers were already answered.
    void throwLostGroup();

    QThread m_thread;
    QObject *m_context = nullptr;
    sqlite3 *m_db = nullptr; // touched only on m_thread
    // The open group (on m_thread only): its writes so far, its age and its number, which the
    // timer that closes it checks.
    bool m_groupOpen = false;
    int m_groupWrites = 0;
    QElapsedTimer m_groupAge;
    int m_groupMs = kGroupMs;
    quint64 m_group = 0;
    std::exception_ptr m_lostGroup;
};

} // namespace morvell
