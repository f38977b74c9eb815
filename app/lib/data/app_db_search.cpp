/*
 * Search entry points of AppDb: each passes its arguments to the matching search function, run on
 * the worker against the sqlite3 handle, and resumes the coroutine with whatever that function
 * returns.
 */
#include "app_db.h"
#include "search_index.h"
#include "sqlite_statement.h"

namespace morvell {

QCoro::Task<QStringList> AppDb::searchEmails(QString account, QString label, QString text)
{
    auto pending = m_worker->run<QStringList>(
        [account, label, text](sqlite3 *&db) { return search::emails(db, account, label, text); });
    co_return co_await pending;
}

QCoro::Task<search::Hits> AppDb::search(QString account, QString label, QString text)
{
    // One trip to the worker for the whole keystroke.
    auto pending = m_worker->run<search::Hits>(
        [account, label, text](sqlite3 *&db) { return search::everything(db, account, label, text); });
    co_return co_await pending;
}

QCoro::Task<QHash<QString, QString>> AppDb::bodySnippets(QString text, QStringList ids)
{
    auto pending = m_worker->run<QHash<QString, QString>>(
        [text, ids](sqlite3 *&db) { return search::bodySnippets(db, text, ids); });
    co_return co_await pending;
}

// Task matches come back as task row ids, not as e-mail ids.
QCoro::Task<QList<qint64>> AppDb::searchTasks(QString account, QString text)
{
    auto pending =
        m_worker->run<QList<qint64>>([account, text](sqlite3 *&db) { return search::tasks(db, account, text); });
    co_return co_await pending;
}

} // namespace morvell
