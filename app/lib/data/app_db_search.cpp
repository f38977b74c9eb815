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

QCoro::Task<QList<qint64>> AppDb::searchTasks(QString account, QString text)
{
    auto pending =
        m_worker->run<QList<qint64>>([account, text](sqlite3 *&db) { return search::tasks(db, account, text); });
    co_return co_await pending;
}

QCoro::Task<> AppDb::revertToVersion3(QString path)
{
    // Opening first brings any older file to this version, so what is left is a version-3 file.
    const std::shared_ptr<AppDb> opened = co_await openFile(path);
    auto pending = opened->m_worker->run<void>([](sqlite3 *&db) {
        sql::transaction(db, [&] {
            search::dropIndex(db);
            // Made again at the next open; a version-3 program keeps only what it knows.
            sql::exec(db, QStringLiteral("DROP INDEX IF EXISTS emails_odd_texts"));
            sql::exec(db, QStringLiteral("PRAGMA user_version = 3"));
        });
    });
    co_await pending;
}

} // namespace morvell
