/*
 * Keeps the user's own changes to tasks in task_edits, keyed by the task's email_id so they
 * outlive a re-extraction that gives the task a new row id. The changes are written both to the
 * live task row and to task_edits, and withTaskEdits lays them over a task before it is stored.
 * editTask, addTask and dismissTask each run on the worker in one transaction inside sql::durably,
 * so the edit row and the task row change together. A task id that no longer names a listed task
 * makes editTask and dismissTask throw Failure.
 */
#include "app_db.h"
#include "core/errors.h"
#include "sqlite_statement.h"
#include "task_edits.h"

#include <QUuid>
#include <sqlite3.h>

namespace morvell {

namespace {

// An invalid date, meaning no due day, is stored as NULL.
QVariant dayOrNull(const QDate &day)
{
    return day.isValid() ? QVariant(day.toString(Qt::ISODate)) : QVariant();
}

// Only a null string becomes NULL; an empty but non-null description is stored as empty text.
QVariant textOrNull(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

// The listed task of `taskId`; a row replaced meanwhile (a re-extraction gives a new id) is gone.
RecordMap listedTask(sqlite3 *db, qint64 taskId)
{
    const QList<RecordMap> rows =
        sql::query(db, QStringLiteral("SELECT * FROM tasks WHERE id = ? AND is_task = 1"), {taskId});
    if (rows.isEmpty())
        throw Failure(QStringLiteral("that task is no longer stored"));
    return rows.first();
}

// Makes sure the task's task_edits row exists, every change column at its default, so the UPDATEs
// that follow have a row to change; an existing row keeps its values.
void holdEdits(sqlite3 *db, const RecordMap &task)
{
    sql::exec(db, QStringLiteral("INSERT INTO task_edits (email_id, account) VALUES (?, ?) ON CONFLICT DO NOTHING"),
              {task.value(QStringLiteral("email_id")), task.value(QStringLiteral("account"))});
}

} // namespace

// Returns false only when the user added this task and a listed row for its key already exists,
// leaving task untouched; otherwise applies the stored edits to task and returns true.
bool withTaskEdits(sqlite3 *db, Task &task)
{
    const QList<RecordMap> rows =
        sql::query(db, QStringLiteral("SELECT * FROM task_edits WHERE email_id = ?"), {task.emailId});
    // No edits for this key: the task stays as extracted.
    if (rows.isEmpty())
        return true;
    const RecordMap &edit = rows.first();
    if (edit.value(QStringLiteral("added")).toLongLong() == 1) {
        if (!sql::query(db, QStringLiteral("SELECT 1 FROM tasks WHERE email_id = ? AND is_task = 1"), {task.emailId})
                 .isEmpty())
            return false;
        task.isTask = true; // its row went by other means: the user's texts come back on this one
    }
    // Checked after the added flag, so a row carrying both ends up not a task.
    if (edit.value(QStringLiteral("dismissed")).toLongLong() == 1)
        task.isTask = false;
    const QVariant description = edit.value(QStringLiteral("description"));
    if (!description.isNull())
        task.description = description.toString();
    // due_set decides, not due_on: a set due_set with a NULL due_on parses to an invalid date,
    // clearing the extracted day.
    if (edit.value(QStringLiteral("due_set")).toLongLong() == 1)
        task.dueOn = QDate::fromString(edit.value(QStringLiteral("due_on")).toString(), Qt::ISODate);
    return true;
}

QCoro::Task<> AppDb::editTask(qint64 taskId, QString description, QDate dueOn)
{
    auto pending = m_worker->run<void>([taskId, description, dueOn](sqlite3 *&db) {
        sql::durably(db, [&] {
            sql::transaction(db, [&] {
                const RecordMap row = listedTask(db, taskId);
                const QVariant emailId = row.value(QStringLiteral("email_id"));
                const QVariant stored = row.value(QStringLiteral("description"));
                holdEdits(db, row);
                // Only a description that differs from the row's is recorded, so saving it
                // unchanged records nothing new; a NULL stored description always counts as
                // different.
                if (stored.isNull() || stored.toString() != description)
                    sql::exec(db, QStringLiteral("UPDATE task_edits SET description = ? WHERE email_id = ?"),
                              {description, emailId});
                // A NULL or unreadable due_on parses as an invalid date, equal to an invalid
                // dueOn, so clearing an already empty day records nothing.
                if (QDate::fromString(row.value(QStringLiteral("due_on")).toString(), Qt::ISODate) != dueOn)
                    sql::exec(db, QStringLiteral("UPDATE task_edits SET due_set = 1, due_on = ? WHERE email_id = ?"),
                              {dayOrNull(dueOn), emailId});
                // The live row takes both values whether or not either was recorded as an edit.
                sql::exec(db, QStringLiteral("UPDATE tasks SET description = ?, due_on = ? WHERE id = ?"),
                          {description, dayOrNull(dueOn), taskId});
            });
        });
    });
    co_await pending;
}

QCoro::Task<Task> AppDb::addTask(QString account, QString emailId, QString description, QDate dueOn)
{
    auto pending = m_worker->run<Task>([account, emailId, description, dueOn](sqlite3 *&db) {
        Task task;
        task.account = account;
        // A task of no e-mail gets a key of its own, which also names its copy in the task app.
        task.emailId =
            emailId.isEmpty() ? QStringLiteral("hand:") + QUuid::createUuid().toString(QUuid::WithoutBraces) : emailId;
        task.isTask = true;
        task.description = description;
        task.dueOn = dueOn;
        sql::durably(db, [&] {
            sql::transaction(db, [&] {
                // added and due_set are 1, so the task's whole text and day, even an empty one,
                // are the user's; INSERT OR REPLACE overwrites earlier edits for the key, a
                // dismissal included.
                sql::exec(db,
                          QStringLiteral("INSERT OR REPLACE INTO task_edits "
                                         "(email_id, account, description, due_set, due_on, added, dismissed) "
                                         "VALUES (?, ?, ?, 1, ?, 1, 0)"),
                          {task.emailId, account, textOrNull(description), dayOrNull(dueOn)});
                // With tasks' UNIQUE(email_id), REPLACE swaps out any row of the same key, so the
                // new row's id is read back from the last insert inside the same transaction.
                sql::insert(db, QStringLiteral("tasks"), task.toMap(), QStringLiteral("REPLACE"));
                task.id = sqlite3_last_insert_rowid(db);
            });
        });
        return task;
    });
    co_return co_await pending;
}

QCoro::Task<> AppDb::dismissTask(qint64 taskId)
{
    auto pending = m_worker->run<void>([taskId](sqlite3 *&db) {
        sql::durably(db, [&] {
            sql::transaction(db, [&] {
                const RecordMap row = listedTask(db, taskId);
                holdEdits(db, row);
                // Clearing added means withTaskEdits no longer brings the task back as one the
                // user wrote; dismissed turns any later incoming task of this key into a non-task.
                sql::exec(db, QStringLiteral("UPDATE task_edits SET dismissed = 1, added = 0 WHERE email_id = ?"),
                          {row.value(QStringLiteral("email_id"))});
                // The row stays, so the e-mail still counts as examined.
                sql::exec(db, QStringLiteral("UPDATE tasks SET is_task = 0 WHERE id = ?"), {taskId});
            });
        });
    });
    co_await pending;
}

} // namespace morvell
