#include "schema_versions.h"

#include "core/errors.h"
#include "database_error.h"
#include "extract/due_date.h"
#include "models/timestamp.h"
#include "search_index.h"
#include "sqlite_statement.h"

#include <QDate>
#include <sqlite3.h>

namespace morvell::schema {

const char *const kOddTexts = "(typeof(body) != 'text' OR typeof(html) NOT IN ('text', 'null'))";

namespace {

const char *const kCreateEmails = "CREATE TABLE emails ("
                                  "id TEXT PRIMARY KEY, "
                                  "account TEXT NOT NULL, "
                                  "sender TEXT, "
                                  "subject TEXT, "
                                  "body TEXT, "
                                  "html TEXT, "
                                  "label TEXT NOT NULL DEFAULT 'INBOX', "
                                  "date TEXT NOT NULL, "
                                  "extracted INTEGER NOT NULL DEFAULT 0)";

const char *const kCreateTasks = "CREATE TABLE tasks ("
                                 "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                 "email_id TEXT NOT NULL, "
                                 "account TEXT NOT NULL, "
                                 "is_task INTEGER NOT NULL, "
                                 "description TEXT, "
                                 "project_name TEXT, "
                                 "assignee TEXT, "
                                 "assigner TEXT, "
                                 "due_date TEXT, "
                                 "done INTEGER NOT NULL DEFAULT 0, "
                                 "UNIQUE(email_id) ON CONFLICT REPLACE)";

// The UIDVALIDITY of each synced IMAP mailbox: stored ids are UIDs, which name the same
// messages only while it stays the same.
const char *const kCreateMailboxState = "CREATE TABLE mailbox_state ("
                                        "account TEXT NOT NULL, "
                                        "mailbox TEXT NOT NULL, "
                                        "uid_validity INTEGER NOT NULL, "
                                        "PRIMARY KEY(account, mailbox))";

// The lists and a sync's stored-id lookup read one account's label newest first. This index serves
// both in order and holds every column a list row shows, so a list is read from the index alone:
// read from the table, each of 20,000 rows sat on its own page beside its body and HTML. Made at
// every open (an older definition replaced), so files of every version have it; older programs
// open such a file as before.
const char *const kCreateEmailsByLabel =
    "CREATE INDEX emails_by_label ON emails (account, label, date DESC, id, sender, subject, extracted)";

void makeListIndexes(sqlite3 *db)
{
    const QString wanted = QString::fromLatin1(kCreateEmailsByLabel);
    const QList<RecordMap> held = sql::query(
        db, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'emails_by_label'"));
    if (held.isEmpty() || held.first().value(QStringLiteral("sql")).toString() != wanted) {
        sql::exec(db, QStringLiteral("DROP INDEX IF EXISTS emails_by_label"));
        sql::exec(db, wanted);
    }
    sql::exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS emails_odd_texts ON emails (account, label) WHERE ") +
                      QLatin1String(kOddTexts));
}

// Version 2 to 3: the calendar day of each task's due-date words, beside the words.
const char *const kAddTasksDueOn = "ALTER TABLE tasks ADD COLUMN due_on TEXT";
const char *const kSelectDueWords = "SELECT tasks.id AS id, tasks.due_date AS due_date, emails.date AS date "
                                    "FROM tasks JOIN emails ON emails.id = tasks.email_id "
                                    "WHERE tasks.due_date IS NOT NULL";
const char *const kSetDueOn = "UPDATE tasks SET due_on = ? WHERE id = ?";

// Resolves the stored words of every task against its e-mail's date. Words that name no day, and
// tasks whose e-mail is gone, keep only their text.
void fillDueOn(sqlite3 *db)
{
    for (const RecordMap &row : sql::query(db, QString::fromLatin1(kSelectDueWords))) {
        QDate due;
        try {
            due = resolvedDueOn(row.value(QStringLiteral("due_date")).toString(),
                                Timestamp::parse(row.value(QStringLiteral("date")).toString()));
        } catch (const Failure &) {
            continue; // an unreadable e-mail date: the words stay without a day
        }
        if (due.isValid())
            sql::exec(db, QString::fromLatin1(kSetDueOn), {due.toString(Qt::ISODate), row.value(QStringLiteral("id"))});
    }
}

void upgradeToVersion3(sqlite3 *db)
{
    sql::exec(db, QString::fromLatin1(kCreateMailboxState));
    sql::exec(db, QString::fromLatin1(kAddTasksDueOn));
    fillDueOn(db);
}

// Version 4 to 5: each e-mail's Message-ID, which names it whatever its UID or provider key; rows
// stored before have none until they are fetched again. Found by account, as a sync looks it up.
const char *const kAddEmailsMessageId = "ALTER TABLE emails ADD COLUMN message_id TEXT";
const char *const kCreateEmailsByMessageId =
    "CREATE INDEX IF NOT EXISTS emails_by_message_id ON emails (account, message_id) WHERE message_id IS NOT NULL";

// Up to version 4 a date with a known sender offset was the writer's local clock followed by the
// offset, "2024-05-01T16:00:00.000[+09:00]", which names another instant in another zone; from
// version 5 the clock before the offset is the sender's own. Rewritten both ways, read in this
// machine's zone, where such a row was most likely written. UTC rows say their instant already.
void rewriteSenderClocks(sqlite3 *db, bool toSenderClock)
{
    const QList<RecordMap> rows = sql::query(db, QStringLiteral("SELECT id, date FROM emails WHERE date LIKE '%]'"));
    for (const RecordMap &row : rows) {
        const QString text = row.value(QStringLiteral("date")).toString();
        const qsizetype bracket = text.lastIndexOf(QLatin1Char('['));
        QString rewritten;
        try {
            const Timestamp read = Timestamp::parse(text);
            if (bracket < 0 || read.isUtc() || !read.senderOffset())
                continue;
            if (toSenderClock) {
                rewritten = Timestamp::parse(text.left(bracket)).withSenderOffset(*read.senderOffset()).toIso8601();
            } else {
                rewritten = Timestamp(read.dateTime(), read.microsecond()).toIso8601() + text.mid(bracket);
            }
        } catch (const Failure &) {
            continue; // unreadable: left as it is, as every reader leaves it
        }
        if (rewritten != text)
            sql::exec(db, QStringLiteral("UPDATE emails SET date = ? WHERE id = ?"),
                      {rewritten, row.value(QStringLiteral("id"))});
    }
}

void upgradeToVersion5(sqlite3 *db)
{
    // A file whose version number was set back by hand may have the column, and the dates of
    // version 5, already.
    if (sql::query(db, QStringLiteral("SELECT 1 FROM pragma_table_info('emails') WHERE name = 'message_id'"))
            .isEmpty()) {
        rewriteSenderClocks(db, true);
        sql::exec(db, QString::fromLatin1(kAddEmailsMessageId));
    }
    sql::exec(db, QString::fromLatin1(kCreateEmailsByMessageId));
}

// Version 5 to 6: the task app's side. When a done mark last changed here, which decides against a
// change made in the task app; per account the collection and its sync token; per task its copy
// there (by e-mail, which outlives a re-extraction's new row id).
const char *const kAddTasksDoneChangedAt = "ALTER TABLE tasks ADD COLUMN done_changed_at TEXT";
const char *const kCreateCalendarAccounts = "CREATE TABLE IF NOT EXISTS calendar_accounts ("
                                            "account TEXT PRIMARY KEY, "
                                            "collection TEXT NOT NULL, "
                                            "sync_token TEXT)";
const char *const kCreateCalendarLinks = "CREATE TABLE IF NOT EXISTS calendar_links ("
                                         "email_id TEXT PRIMARY KEY, "
                                         "account TEXT NOT NULL, "
                                         "uid TEXT NOT NULL, "
                                         "href TEXT NOT NULL, "
                                         "etag TEXT, "
                                         "synced TEXT, "
                                         "server_copy TEXT, "
                                         "dismissed INTEGER NOT NULL DEFAULT 0)";
const char *const kCreateCalendarLinksByAccount =
    "CREATE INDEX IF NOT EXISTS calendar_links_by_account ON calendar_links (account)";

void upgradeToVersion6(sqlite3 *db)
{
    if (sql::query(db, QStringLiteral("SELECT 1 FROM pragma_table_info('tasks') WHERE name = 'done_changed_at'"))
            .isEmpty())
        sql::exec(db, QString::fromLatin1(kAddTasksDoneChangedAt));
    sql::exec(db, QString::fromLatin1(kCreateCalendarAccounts));
    sql::exec(db, QString::fromLatin1(kCreateCalendarLinks));
    sql::exec(db, QString::fromLatin1(kCreateCalendarLinksByAccount));
}

// Version 6 to 7: what the user changed of the tasks, by the task's key (its e-mail's id, or a key of
// its own for a task added by hand without one), which outlives a re-extraction's new row. A null
// description, or due_set 0, keeps the extracted one; `added` marks a task the user wrote, which
// no extraction replaces; `dismissed` one that is not a task, which none brings back.
const char *const kCreateTaskEdits = "CREATE TABLE IF NOT EXISTS task_edits ("
                                     "email_id TEXT PRIMARY KEY, "
                                     "account TEXT NOT NULL, "
                                     "description TEXT, "
                                     "due_set INTEGER NOT NULL DEFAULT 0, "
                                     "due_on TEXT, "
                                     "added INTEGER NOT NULL DEFAULT 0, "
                                     "dismissed INTEGER NOT NULL DEFAULT 0)";

} // namespace

int userVersion(sqlite3 *db)
{
    return int(sql::query(db, QStringLiteral("PRAGMA user_version"))
                   .value(0)
                   .value(QStringLiteral("user_version"))
                   .toLongLong());
}

// A file written by a newer program, which this one must not touch.
DatabaseError newerThanThisProgram(int version, const QString &path)
{
    return DatabaseError(
        SQLITE_ERROR,
        QStringLiteral("database schema version %1 is newer than this program (%2)").arg(version).arg(path));
}

void bringToCurrent(sqlite3 *db, const QString &path, const search::Progress &progress)
{
    const int version = userVersion(db);
    if (version < 0)
        throw DatabaseError(
            SQLITE_ERROR,
            QStringLiteral("database schema version %1 is not one this program knows (%2)").arg(version).arg(path));
    if (version > kCurrentVersion)
        throw newerThanThisProgram(version, path);
    if (version == kCurrentVersion) {
        makeListIndexes(db);
        if (!search::indexIsComplete(db))
            sql::transaction(db, [&] { search::rebuildIndex(db, progress); });
        return;
    }
    // Each step brings the file one version further; a new file starts from version 2's tables,
    // so new and upgraded files end with the same columns in the same order.
    sql::transaction(db, [&] {
        if (version == 0) {
            sql::exec(db, QString::fromLatin1(kCreateEmails));
            sql::exec(db, QString::fromLatin1(kCreateTasks));
        } else if (version == 1) {
            sql::exec(db, QStringLiteral("ALTER TABLE emails ADD COLUMN html TEXT"));
            sql::exec(db, QStringLiteral("ALTER TABLE emails ADD COLUMN label TEXT NOT NULL DEFAULT 'INBOX'"));
        }
        if (version < 3)
            upgradeToVersion3(db);
        // Version 4: the search index, over the rows already stored.
        if (version < 4 || !search::indexIsComplete(db))
            search::rebuildIndex(db, progress);
        if (version < 5)
            upgradeToVersion5(db);
        if (version < 6)
            upgradeToVersion6(db);
        if (version < 7)
            sql::exec(db, QString::fromLatin1(kCreateTaskEdits));
        makeListIndexes(db);
        sql::exec(db, QStringLiteral("PRAGMA user_version = %1").arg(kCurrentVersion));
    });
}

void checkRevertible(int version)
{
    if (version < kOldestRevertibleVersion || version > kCurrentVersion)
        throw DatabaseError(SQLITE_ERROR, QStringLiteral("cannot take the database back to schema version %1; "
                                                         "versions %2 to %3 can be")
                                              .arg(version)
                                              .arg(kOldestRevertibleVersion)
                                              .arg(kCurrentVersion));
}

void revertToVersion(sqlite3 *db, int version)
{
    checkRevertible(version);
    sql::transaction(db, [&] {
        if (version < 7) {
            // Tasks added by hand stay as rows an older program lists; the edits already written
            // into the rows stay, and what was dismissed stays hidden until a re-extraction.
            sql::exec(db, QStringLiteral("DROP TABLE IF EXISTS task_edits"));
        }
        if (version < 6) {
            sql::exec(db, QStringLiteral("DROP TABLE IF EXISTS calendar_links"));
            sql::exec(db, QStringLiteral("DROP TABLE IF EXISTS calendar_accounts"));
            sql::exec(db, QStringLiteral("ALTER TABLE tasks DROP COLUMN done_changed_at"));
        }
        if (version < 5) {
            // The column goes from the table's definition too, which is then version 4's own text.
            sql::exec(db, QStringLiteral("DROP INDEX IF EXISTS emails_by_message_id"));
            sql::exec(db, QStringLiteral("ALTER TABLE emails DROP COLUMN message_id"));
            rewriteSenderClocks(db, false);
        }
        if (version < 4) {
            search::dropIndex(db);
            // Made again at the next open; a version-3 program keeps only what it knows.
            sql::exec(db, QStringLiteral("DROP INDEX IF EXISTS emails_odd_texts"));
        }
        sql::exec(db, QStringLiteral("PRAGMA user_version = %1").arg(version));
    });
}

} // namespace morvell::schema
