/*
 * Reads and writes the task app's sync state in the database: the task rows with their e-mail's
 * sender, subject and Message-ID, each account's collection and sync token, and each task's link
 * to its copy there. Every method hands a closure to the worker, which runs it against the sqlite3
 * handle, and the coroutine resumes with the closure's result. Changing an account's collection
 * drops its links and resets its token, so links saved afterwards belong to the new collection.
 * saveCalendarLink can write a done mark pulled from the task app onto the task in the same
 * transaction as the link.
 */
#include "app_db.h"
#include "core/errors.h"
#include "sqlite_statement.h"

#include <sqlite3.h>

namespace morvell {

// Converted to UTC first, so every stored time has one form and compares as text; a time of 10:00
// at +02:00 is written as 08:00:00.000 with a Z suffix.
QString calendarTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// A null column or text that does not parse gives an invalid QDateTime, which CalendarTask reads
// as never changed.
QDateTime calendarTimeFrom(const QVariant &stored)
{
    if (stored.isNull())
        return {};
    QDateTime time = QDateTime::fromString(stored.toString(), Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

namespace {

// A left join, so a task whose key names no stored e-mail still appears, with empty sender,
// subject and Message-ID; rows with is_task 0, such as dismissed ones, are left out.
const char *const kSelectCalendarTasks =
    "SELECT tasks.*, emails.sender AS e_sender, emails.subject AS e_subject, emails.message_id AS e_message_id "
    "FROM tasks LEFT JOIN emails ON emails.id = tasks.email_id "
    "WHERE tasks.account = ? AND tasks.is_task = 1 ORDER BY tasks.id";

// A null etag or server_copy becomes an empty string, and dismissed is true only for a stored 1.
CalendarLink linkFrom(const RecordMap &row)
{
    CalendarLink link;
    link.emailId = row.value(QStringLiteral("email_id")).toString();
    link.uid = row.value(QStringLiteral("uid")).toString();
    link.href = row.value(QStringLiteral("href")).toString();
    link.etag = row.value(QStringLiteral("etag")).toString();
    link.synced = row.value(QStringLiteral("synced")).toString();
    link.serverCopy = row.value(QStringLiteral("server_copy")).toString();
    link.dismissed = row.value(QStringLiteral("dismissed")).toLongLong() == 1;
    return link;
}

} // namespace

QCoro::Task<QList<CalendarTask>> AppDb::calendarTasks(QString account)
{
    auto pending = m_worker->read<QList<CalendarTask>>([account](sqlite3 *&db) {
        QList<CalendarTask> tasks;
        for (const RecordMap &row : sql::query(db, QString::fromLatin1(kSelectCalendarTasks), {account})) {
            CalendarTask entry;
            try {
                entry.task = Task::fromMap(row);
            } catch (const Failure &) {
                // Skipping the row keeps one unreadable task from failing the whole list.
                continue; // unreadable, as in the lists
            }
            entry.sender = row.value(QStringLiteral("e_sender")).toString();
            entry.subject = row.value(QStringLiteral("e_subject")).toString();
            entry.messageId = row.value(QStringLiteral("e_message_id")).toString();
            entry.doneChangedAt = calendarTimeFrom(row.value(QStringLiteral("done_changed_at")));
            tasks.append(entry);
        }
        return tasks;
    });
    co_return co_await pending;
}

QCoro::Task<CalendarState> AppDb::calendarState(QString account)
{
    auto pending = m_worker->read<CalendarState>([account](sqlite3 *&db) {
        CalendarState state;
        const QList<RecordMap> rows = sql::query(
            db, QStringLiteral("SELECT collection, sync_token FROM calendar_accounts WHERE account = ?"), {account});
        // No calendar_accounts row: the state stays empty, its empty collection meaning never
        // synced, and no links are read.
        if (rows.isEmpty())
            return state;
        state.collection = rows.first().value(QStringLiteral("collection")).toString();
        state.syncToken = rows.first().value(QStringLiteral("sync_token")).toString();
        for (const RecordMap &row :
             sql::query(db, QStringLiteral("SELECT * FROM calendar_links WHERE account = ?"), {account}))
            state.links.append(linkFrom(row));
        return state;
    });
    co_return co_await pending;
}

QCoro::Task<> AppDb::setCalendarCollection(QString account, QString collection)
{
    auto pending = m_worker->run<void>([account, collection](sqlite3 *&db) {
        sql::transaction(db, [&] {
            const QList<RecordMap> held =
                sql::query(db, QStringLiteral("SELECT collection FROM calendar_accounts WHERE account = ?"), {account});
            // The same collection again changes nothing, keeping links and token. Otherwise the
            // old collection's links are deleted and the token is set to NULL, all in this one
            // transaction.
            if (!held.isEmpty() && held.first().value(QStringLiteral("collection")).toString() == collection)
                return;
            sql::exec(db, QStringLiteral("DELETE FROM calendar_links WHERE account = ?"), {account});
            sql::exec(db,
                      QStringLiteral("INSERT OR REPLACE INTO calendar_accounts (account, collection, sync_token) "
                                     "VALUES (?, ?, NULL)"),
                      {account, collection});
        });
    });
    co_await pending;
}

QCoro::Task<> AppDb::setCalendarToken(QString account, QString token)
{
    auto pending = m_worker->run<void>([account, token](sqlite3 *&db) {
        // An empty token is stored as NULL. Only an existing calendar_accounts row is updated, so
        // before setCalendarCollection has made one this changes nothing.
        sql::exec(db, QStringLiteral("UPDATE calendar_accounts SET sync_token = ? WHERE account = ?"),
                  {token.isEmpty() ? QVariant() : QVariant(token), account});
    });
    co_await pending;
}

QCoro::Task<> AppDb::saveCalendarLink(QString account, CalendarLink link, std::optional<PulledDone> pulled)
{
    auto pending = m_worker->run<void>([account, link, pulled](sqlite3 *&db) {
        sql::transaction(db, [&] {
            // Keyed on email_id, so saving a link again replaces its whole row; an empty etag or
            // server copy is stored as NULL.
            sql::exec(db,
                      QStringLiteral("INSERT OR REPLACE INTO calendar_links "
                                     "(email_id, account, uid, href, etag, synced, server_copy, dismissed) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                      {link.emailId, account, link.uid, link.href, link.etag.isEmpty() ? QVariant() : link.etag,
                       link.synced, link.serverCopy.isEmpty() ? QVariant() : link.serverCopy, link.dismissed ? 1 : 0});
            // The pulled done mark lands in the same transaction as the link, so neither is stored
            // without the other; an invalid change time clears done_changed_at.
            if (pulled)
                sql::exec(db, QStringLiteral("UPDATE tasks SET done = ?, done_changed_at = ? WHERE email_id = ?"),
                          {pulled->done ? 1 : 0,
                           pulled->changedAt.isValid() ? QVariant(calendarTime(pulled->changedAt)) : QVariant(),
                           link.emailId});
        });
    });
    co_await pending;
}

QCoro::Task<> AppDb::forgetCalendars()
{
    auto pending = m_worker->run<void>([](sqlite3 *&db) {
        // Both tables are emptied in one transaction, for every account at once.
        sql::transaction(db, [&] {
            sql::exec(db, QStringLiteral("DELETE FROM calendar_links"), {});
            sql::exec(db, QStringLiteral("DELETE FROM calendar_accounts"), {});
        });
    });
    co_await pending;
}

} // namespace morvell
