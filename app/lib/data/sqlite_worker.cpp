#include "sqlite_worker.h"

#include "core/log.h"
#include "database_error.h"
#include "platform/config.h"
#include "sqlite_statement.h"

#include <QTimer>
#include <sqlite3.h>

namespace morvell {

SqliteWorker::SqliteWorker()
{
    m_thread.setObjectName(QStringLiteral("sqlite"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

SqliteWorker::~SqliteWorker()
{
    // Close on the thread that owns the connection, before its event loop stops.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            try {
                commitGroup();
            } catch (const DatabaseError &error) {
                logLine(QStringLiteral("[db] the last stored messages were lost: ") + error.text());
            }
            sql::close(m_db);
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void SqliteWorker::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

void SqliteWorker::commitGroup()
{
    if (!m_groupOpen)
        return;
    m_groupOpen = false;
    try {
        sql::exec(m_db, QStringLiteral("COMMIT"));
    } catch (...) {
        sql::rollback(m_db);
        throw;
    }
}

void SqliteWorker::commitGroupForWriters()
{
    try {
        commitGroup();
    } catch (...) {
        // The group's writers were told their messages were stored: the fetch that wrote them
        // hears of the loss at its next write or at its end, so it does not report success.
        m_lostGroup = std::current_exception();
        throw;
    }
}

void SqliteWorker::throwLostGroup()
{
    if (m_lostGroup)
        std::rethrow_exception(std::exchange(m_lostGroup, nullptr));
}

void SqliteWorker::within(Kind kind, int writes, const std::function<void()> &body)
{
    if (kind == Kind::read) {
        body();
        return;
    }
    if (kind == Kind::ordinary) {
        commitGroupForWriters();
        body();
        return;
    }
    if (kind == Kind::commit) {
        try {
            commitGroup();
        } catch (...) {
            // The writer hears of this loss now, which says all an earlier one would: neither
            // is told again.
            m_lostGroup = nullptr;
            throw;
        }
        throwLostGroup();
        body();
        return;
    }
    throwLostGroup();
    if (!m_groupOpen) {
        sql::exec(m_db, QStringLiteral("BEGIN IMMEDIATE"));
        m_groupOpen = true;
        m_groupWrites = 0;
        m_groupAge.start();
        m_groupMs = std::max(1, config::intValue(QStringLiteral("db.group-ms"), kGroupMs));
        const quint64 group = ++m_group;
        // A group is never much older than this, even when no other job comes.
        QTimer::singleShot(m_groupMs, m_context, [this, group] {
            if (m_group != group)
                return;
            try {
                commitGroupForWriters();
            } catch (const DatabaseError &error) {
                logLine(QStringLiteral("[db] stored messages were lost: ") + error.text());
            }
        });
    }
    sql::exec(m_db, QStringLiteral("SAVEPOINT grouped"));
    try {
        body();
        sql::exec(m_db, QStringLiteral("RELEASE grouped"));
    } catch (...) {
        if (sqlite3_get_autocommit(m_db)) {
            // SQLite ended the transaction itself (a full disk, an I/O error): the group is gone.
            m_groupOpen = false;
        } else {
            // Only the failed write goes; the group keeps what it had.
            sqlite3_exec(m_db, "ROLLBACK TO grouped; RELEASE grouped", nullptr, nullptr, nullptr);
        }
        throw;
    }
    m_groupWrites += writes;
    if (m_groupWrites >= kGroupWrites || m_groupAge.elapsed() >= m_groupMs)
        commitGroup();
}

} // namespace morvell
