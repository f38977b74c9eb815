#include "core/errors.h"
#include "core/log.h"
#include "data/app_db.h"
#include "data/database_error.h"
#include "data/sqlite_statement.h"
#include "data/sqlite_worker.h"
#include "platform/config.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace morvell;
using morvell::testing::FakePlatform;
using morvell::testing::wait;

namespace {

// Builds a message whose subject and body are derived from its id ("Subject m1", "Body m1"), so
// tests can predict the stored text from the id alone (see the list check in
// emailsNewestFirstPerAccountAndLabel). The sender is fixed, the label defaults to INBOX and the
// account to the first test account; dates may be full date-times or date-only strings such as
// "2024-01-01", both going through Timestamp::parse.
EmailMessage message(const QString &id, const QString &date, const QString &label = QStringLiteral("INBOX"),
                     const QString &account = QStringLiteral("gmail:a@x.com"))
{
    EmailMessage m;
    m.id = id;
    m.account = account;
    m.sender = QStringLiteral("Ann");
    m.subject = QStringLiteral("Subject ") + id;
    m.body = QStringLiteral("Body ") + id;
    m.label = label;
    m.date = Timestamp::parse(date);
    return m;
}

// Builds a task for an e-mail id; its description is "Do " plus that id. Passing isTask false
// builds a row that is stored but, as tasksReplaceAndOrder shows, never listed by tasks().
Task task(const QString &emailId, bool isTask, const QString &account = QStringLiteral("gmail:a@x.com"))
{
    Task t;
    t.emailId = emailId;
    t.account = account;
    t.isTask = isTask;
    t.description = QStringLiteral("Do ") + emailId;
    return t;
}

// Direct access to the file, as another SQLite tool would see it.
QList<QStringList> rawRows(const QString &path, const QString &statement)
{
    // Opens read-only, so reading can neither create the file nor take part in an upgrade. Every
    // column comes back as text and SQL NULL as the literal string "NULL", which is why expected
    // rows are written as {"NULL"}; a query that yields no row gives an empty list.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, statement.toUtf8().constData(), -1, &stmt, nullptr);
    QList<QStringList> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto *text = sqlite3_column_text(stmt, i);
            row << (text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QStringLiteral("NULL"));
        }
        rows << row;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Returns only the permission bits of the path (the 07777 mask drops the file-type bits), e.g.
// 0600 for an owner-only file, or -1 when stat fails, so a missing file never matches an expected
// mode.
int fileMode(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Opens read-write, which creates the file if it does not exist, and runs one or more
// semicolon-separated statements. Any SQL error ends the test program through qFatal with SQLite's
// message, so broken setup never passes as a test result.
void rawExec(const QString &path, const QByteArray &statements)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    char *error = nullptr;
    if (sqlite3_exec(db, statements.constData(), nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s", error);
    sqlite3_close(db);
}

// The tasks table as versions 1 and 2 made it.
const char *const kOldTasksTable =
    "CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, email_id TEXT NOT NULL, account TEXT NOT NULL, "
    "is_task INTEGER NOT NULL, description TEXT, project_name TEXT, assignee TEXT, assigner TEXT, due_date TEXT, "
    "done INTEGER NOT NULL DEFAULT 0, UNIQUE(email_id) ON CONFLICT REPLACE);";

// The emails table as version 2 made it.
const char *const kVersion2EmailsTable =
    "CREATE TABLE emails (id TEXT PRIMARY KEY, account TEXT NOT NULL, sender TEXT, subject TEXT, body TEXT, html TEXT, "
    "label TEXT NOT NULL DEFAULT 'INBOX', date TEXT NOT NULL, extracted INTEGER NOT NULL DEFAULT 0);";

// Replaces the file at `path` by one that `statements` build.
void rebuildFile(const QString &path, const QByteArray &statements)
{
    // The -wal and -shm companions go with the main file, so no log of the previous database is
    // left beside the file built next.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    // Builds the new file from nothing; the callers' statements end by setting user_version, which
    // is what AppDb reads as the schema version.
    rawExec(path, statements);
}

} // namespace

// Test fixture; the three fields are rebuilt for every test function by init and released by
// cleanup.
class TestAppDb : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> platform;
    // Shared so the tests can close the program's connection at will with reset(), which they do
    // before rewriting the file underneath it and, in the "close" case of
    // groupedWritesAreCommittedTogether, to force a pending group to the file.
    std::shared_ptr<AppDb> db;
    // The file AppDb::open() is expected to use: the fake platform's documents folder plus
    // "/morvell.db", as createsCurrentVersionFile checks against db->path().
    QString path;

private Q_SLOTS:
    // Runs before each test function. AppDb::open() takes no path and the tests expect it in the
    // fake platform's documents folder, so the platform is made first.
    void init()
    {
        platform = std::make_unique<FakePlatform>();
        db = wait(AppDb::open());
        path = platform->directories->documents + QStringLiteral("/morvell.db");
    }

    // Runs after each test function and releases in the reverse order of init: the database before
    // the platform it was opened under.
    void cleanup()
    {
        db.reset();
        platform.reset();
    }

    // A new file is at the current schema version, in WAL mode, with exactly the listed tables and
    // their columns in declaration order, and with an index serving Message-ID lookups.
    void createsCurrentVersionFile()
    {
        QCOMPARE(db->path(), path);
        QVERIFY(QFile::exists(path));
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")),
                 QList<QStringList>({{QString::number(AppDb::kSchemaVersion)}}));
        // WAL mode is stored in the file itself, so a separate read-only connection reports it
        // too.
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA journal_mode")), QList<QStringList>({{"wal"}}));
        // Leaves out SQLite's own tables and the full-text search tables, whose names contain
        // "_search", so only the program's own tables are pinned here.
        QCOMPARE(
            rawRows(path,
                    QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                   "AND name NOT LIKE '%_search%' ORDER BY name")),
            QList<QStringList>(
                {{"calendar_accounts"}, {"calendar_links"}, {"emails"}, {"mailbox_state"}, {"task_edits"}, {"tasks"}}));
        QCOMPARE(
            rawRows(path, QStringLiteral("SELECT group_concat(name, ',') FROM pragma_table_info('mailbox_state')")),
            QList<QStringList>({{"account,mailbox,uid_validity"}}));
        QCOMPARE(rawRows(path, QStringLiteral("SELECT group_concat(name, ',') FROM pragma_table_info('emails')")),
                 QList<QStringList>({{"id,account,sender,subject,body,html,label,date,extracted,message_id"}}));
        QCOMPARE(rawRows(path, QStringLiteral("SELECT group_concat(name, ',') FROM pragma_table_info('tasks')")),
                 QList<QStringList>(
                     {{"id,email_id,account,is_task,description,project_name,assignee,assigner,due_date,done,due_on,"
                       "done_changed_at"}}));
        // A Message-ID is looked up within its account.
        QVERIFY(rawRows(path, QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM emails WHERE account = 'a' AND "
                                             "message_id = 'm@x'"))
                    .first()
                    .last()
                    .contains(QStringLiteral("INDEX emails_by_message_id")));
    }

    // The label list and a sync's stored ids come from an index in list order, in every file:
    // new, upgraded, or of this version but written before the index existed.
    void labelListIsReadThroughItsIndex()
    {
        // The shape of the label list: one account and one label, newest first, with the id
        // breaking ties between equal dates.
        const QString plan = QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM emails WHERE account = 'a' AND label = "
                                            "'INBOX' ORDER BY date DESC, id ASC");
        // Joins the detail column, the last column of each EXPLAIN QUERY PLAN row, into one text,
        // which also serves as the failure message.
        const auto details = [&] {
            QStringList lines;
            for (const QStringList &row : rawRows(path, plan))
                lines << row.last();
            return lines.join(QLatin1Char('\n'));
        };
        QVERIFY2(details().contains(QStringLiteral("USING INDEX emails_by_label")), qPrintable(details()));
        // No temporary B-tree in the plan means the ORDER BY is answered by the index order
        // itself, with no separate sort step.
        QVERIFY2(!details().contains(QStringLiteral("TEMP B-TREE")), qPrintable(details()));
        // The ids and dates of a mailbox come straight from the index, without reading the table
        // rows that hold bodies and HTML.
        QVERIFY(rawRows(path, QStringLiteral("EXPLAIN QUERY PLAN SELECT id, date FROM emails WHERE "
                                             "account = 'a' AND label = 'INBOX'"))
                    .first()
                    .last()
                    .contains(QStringLiteral("COVERING INDEX emails_by_label")));
        // The columns a list row carries: the header without body or html, which
        // emailsNewestFirstPerAccountAndLabel checks are left null in the list.
        const QString listRows = QStringLiteral(
            "EXPLAIN QUERY PLAN SELECT id, account, sender, subject, label, date, extracted FROM emails WHERE "
            "account = 'a' AND label = 'INBOX' ORDER BY date DESC, id ASC");
        QVERIFY(rawRows(path, listRows).first().last().contains(QStringLiteral("COVERING INDEX emails_by_label")));

        // A file whose index an older program made gains the columns of the list rows.
        db.reset();
        // Recreates the index as it was before it carried the list columns; reopening must replace
        // it so the list plan is covering again.
        rawExec(path, "DROP INDEX emails_by_label; CREATE INDEX emails_by_label ON emails (account, label, date "
                      "DESC, id);");
        db = wait(AppDb::open());
        QVERIFY(rawRows(path, listRows).first().last().contains(QStringLiteral("COVERING INDEX emails_by_label")));

        db.reset();
        // With the index gone altogether, opening a file already at the current version still
        // recreates it.
        rawExec(path, "DROP INDEX emails_by_label;");
        db = wait(AppDb::open());
        QCOMPARE(rawRows(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name = "
                                              "'emails_by_label'")),
                 QList<QStringList>({{"emails_by_label"}}));
    }

    // Rows for the two oldest schema versions a file can be upgraded from.
    void upgradesOlderFile_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("version 1") << 1;
        QTest::newRow("version 2") << 2;
    }

    // Builds a file of the given older version by hand with one e-mail and one task, then opens it
    // twice: the first open upgrades it and the second shows that opening an upgraded file keeps
    // it at the current version with the same rows.
    void upgradesOlderFile()
    {
        QFETCH(int, version);
        db.reset();
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        // Version 1's emails table has neither html nor label; version 2's adds both, with label
        // defaulting to INBOX.
        const QByteArray emails =
            version == 1
                ? "CREATE TABLE emails (id TEXT PRIMARY KEY, account TEXT NOT NULL, sender TEXT, subject TEXT, "
                  "body TEXT, date TEXT NOT NULL, extracted INTEGER NOT NULL DEFAULT 0);"
                  "INSERT INTO emails VALUES ('e1', 'gmail:a@x.com', 'Ann', 'Hi', 'Body', "
                  "'2024-01-02T03:04:05.000Z', 1);"
                : "CREATE TABLE emails (id TEXT PRIMARY KEY, account TEXT NOT NULL, sender TEXT, subject TEXT, "
                  "body TEXT, html TEXT, label TEXT NOT NULL DEFAULT 'INBOX', date TEXT NOT NULL, extracted "
                  "INTEGER NOT NULL DEFAULT 0);"
                  "INSERT INTO emails VALUES ('e1', 'gmail:a@x.com', 'Ann', 'Hi', 'Body', NULL, 'INBOX', "
                  "'2024-01-02T03:04:05.000Z', 1);";
        rawExec(
            path.toUtf8().constData(),
            emails +
                "CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, email_id TEXT NOT NULL, account TEXT NOT "
                "NULL, is_task INTEGER NOT NULL, description TEXT, project_name TEXT, assignee TEXT, assigner TEXT, "
                "due_date TEXT, done INTEGER NOT NULL DEFAULT 0, UNIQUE(email_id) ON CONFLICT REPLACE);"
                "INSERT INTO tasks (email_id, account, is_task, description) VALUES ('e1', 'gmail:a@x.com', 1, "
                "'Call Bo');"
                "PRAGMA user_version = " +
                QByteArray::number(version) + ";");

        // Each round opens, checks and closes the database again, so the second round goes through
        // the whole open path against the file the first one left.
        for (int round = 0; round < 2; ++round) {
            db = wait(AppDb::open());
            QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")),
                     QList<QStringList>({{QString::number(AppDb::kSchemaVersion)}}));
            // The message_id column exists after the upgrade and is NULL for the row that predates
            // it.
            QCOMPARE(rawRows(path, QStringLiteral("SELECT message_id FROM emails")), QList<QStringList>({{"NULL"}}));
            // The version 1 row had no label column, so finding it under INBOX shows the upgrade
            // files old rows under that label.
            const auto emails = wait(db->emails(QStringLiteral("gmail:a@x.com"), QStringLiteral("INBOX")));
            QCOMPARE(emails.size(), 1);
            QVERIFY(emails[0].extracted);
            QVERIFY(emails[0].html.isNull());
            QCOMPARE(wait(db->tasks(QStringLiteral("gmail:a@x.com"))).size(), 1);
            // An upgraded file holds no UIDVALIDITY for any mailbox, so the first sync starts
            // without one.
            QVERIFY(!wait(db->storedMessages(QStringLiteral("gmail:a@x.com"), QStringLiteral("INBOX"))).uidValidity);
            QCOMPARE(rawRows(path, QStringLiteral("SELECT due_on FROM tasks")), QList<QStringList>({{"NULL"}}));
            QCOMPARE(rawRows(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name = "
                                                  "'emails_by_label'")),
                     QList<QStringList>({{"emails_by_label"}}));
            // Closed before the next round or the end, since init's successor test and cleanup
            // expect to manage db themselves.
            db.reset();
        }
    }

    // A version 2 file keeps every row; each task gains the day its words name, counted from its
    // e-mail's own date, or NULL when they name none (or its e-mail is gone).
    void upgradesVersion2FileWithDueDays()
    {
        // Closes the program's connection so the file can be replaced under it.
        db.reset();
        rebuildFile(
            path,
            QByteArray(kVersion2EmailsTable) + kOldTasksTable +
                // Thursday 2026-03-05, local time; Saturday 2026-12-26 noon in UTC, which is already
                // Sunday east of UTC+12.
                "INSERT INTO emails VALUES ('thu', 'k', 'Ann', 'Deck', 'B', NULL, 'INBOX', '2026-03-05T09:00:00.000', "
                "1);"
                "INSERT INTO emails VALUES ('sat', 'k', 'Bo', 'Pay', 'B', NULL, 'INBOX', '2026-12-26T12:00:00.000Z', "
                "1);"
                "INSERT INTO emails VALUES ('thu2', 'k', 'Cy', 'Ask', 'B', NULL, 'INBOX', '2026-03-05T10:00:00.000', "
                "1);"
                "INSERT INTO tasks VALUES (1, 'thu', 'k', 1, 'Send deck', NULL, NULL, NULL, 'Friday', 0);"
                "INSERT INTO tasks VALUES (2, 'sat', 'k', 1, 'Pay invoice', NULL, NULL, NULL, 'in 7 days', 1);"
                "INSERT INTO tasks VALUES (3, 'other', 'k', 0, NULL, NULL, NULL, NULL, NULL, 0);"
                "INSERT INTO tasks VALUES (4, 'sat2', 'k', 1, 'Orphan', NULL, NULL, NULL, 'Friday', 0);"
                "INSERT INTO tasks VALUES (5, 'thu2', 'k', 1, 'Someday', NULL, NULL, NULL, 'when you can', 0);"
                "PRAGMA user_version = 2;");
        // The Saturday e-mail is 12:00 UTC on 26 December; in the local zone of the machine that
        // is the 26th, or the 27th east of UTC+12, and "in 7 days" counts from that local date,
        // giving 2 or 3 January 2027. The expected value is therefore computed the same way rather
        // than written down.
        const QDate satDue = QDateTime(QDate(2026, 12, 26), QTime(12, 0), Qt::UTC).toLocalTime().date().addDays(7);
        // Task 1: the Friday after Thursday 5 March is 6 March. Task 3 is no task and has no due
        // words. Task 4 points at an e-mail that is not in the file, and task 5's words name no
        // day, so both get NULL while their text stays.
        const QList<QStringList> expected = {{"1", "Friday", "2026-03-06"},
                                             {"2", "in 7 days", satDue.toString(Qt::ISODate)},
                                             {"3", "NULL", "NULL"},
                                             {"4", "Friday", "NULL"},
                                             {"5", "when you can", "NULL"}};
        for (int round = 0; round < 2; ++round) {
            db = wait(AppDb::open());
            QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")),
                     QList<QStringList>({{QString::number(AppDb::kSchemaVersion)}}));
            // Raw rows, so the old due_date text is seen unchanged beside the new due_on day.
            QCOMPARE(rawRows(path, QStringLiteral("SELECT id, due_date, due_on FROM tasks ORDER BY id")), expected);
            QCOMPARE(rawRows(path, QStringLiteral("SELECT COUNT(*) FROM emails")), QList<QStringList>({{"3"}}));
            const QList<Task> tasks = wait(db->tasks(QStringLiteral("k")));
            // Four of the five rows: task 3 is not a task, and tasks() leaves such rows out.
            QCOMPARE(tasks.size(), 4);
            // Task 2 is the only done row and done tasks are listed last (see
            // tasksReplaceAndOrder), so the last entry is the one due 7 days after the Saturday.
            QCOMPARE(tasks.last().dueOn, satDue);
            db.reset();
        }
    }

    // An upgrade that fails half-way leaves the file as it was, still at its old version, and the
    // next start upgrades it whole.
    void failedUpgradeRollsBack()
    {
        // Closes the program's connection before the file is rebuilt under it.
        db.reset();
        rebuildFile(path, QByteArray(kVersion2EmailsTable) + kOldTasksTable +
                              "INSERT INTO emails VALUES ('thu', 'k', 'Ann', 'Deck', 'B', NULL, 'INBOX', "
                              "'2026-03-05T09:00:00.000', 1);"
                              "INSERT INTO tasks VALUES (1, 'thu', 'k', 1, 'Send deck', NULL, NULL, NULL, 'Friday', 0);"
                              // The step that fills the due days comes after the new table and column.
                              "CREATE TRIGGER frozen BEFORE UPDATE ON tasks BEGIN SELECT RAISE(ABORT, 'frozen'); END;"
                              "PRAGMA user_version = 2;");
        // The trigger aborts any UPDATE of tasks, which the upgrade needs to fill due_on, so
        // opening fails with a DatabaseError.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, wait(AppDb::open()));
        // The new mailbox_state table and the due_on column come before the failing step, so
        // finding neither shows the upgrade's earlier steps were undone with it rather than
        // committed one by one.
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")), QList<QStringList>({{"2"}}));
        QCOMPARE(rawRows(path, QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'mailbox_state'")),
                 QList<QStringList>());
        QCOMPARE(rawRows(path, QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('tasks') WHERE name = 'due_on'")),
                 QList<QStringList>({{"0"}}));
        QCOMPARE(rawRows(path, QStringLiteral("SELECT id, description, due_date FROM tasks")),
                 QList<QStringList>({{"1", "Send deck", "Friday"}}));

        // With the trigger gone nothing else changed, and the same file now upgrades completely,
        // including the due day computed from the e-mail's Thursday.
        rawExec(path, "DROP TRIGGER frozen;");
        db = wait(AppDb::open());
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")),
                 QList<QStringList>({{QString::number(AppDb::kSchemaVersion)}}));
        QCOMPARE(rawRows(path, QStringLiteral("SELECT due_on FROM tasks")), QList<QStringList>({{"2026-03-06"}}));
    }

    // The companion's reading commands leave an older file exactly as it was (no upgrade, no
    // write), and db-info reports the version it found; the program still upgrades it.
    void readingCommandsKeepAnOlderFile_data()
    {
        // The arguments given to the companion and a text its standard output must contain.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("printed");
        const QString account = QStringLiteral("--account=k");
        QTest::newRow("db-info") << QStringList{QStringLiteral("db-info")} << "\"schema_version\":2";
        QTest::newRow("emails") << QStringList{QStringLiteral("emails"), account} << "\"subject\":\"Deck\"";
        QTest::newRow("tasks") << QStringList{QStringLiteral("tasks"), account} << "\"description\":\"Send deck\"";
        // An empty expected text, which any output contains; for export the written calendar file
        // is checked instead. ICS is a placeholder replaced by a real path in the test.
        QTest::newRow("export") << QStringList{QStringLiteral("export"), account, QStringLiteral("--ics=ICS")} << "";
    }
    // Runs one reading command of the companion against a version 2 file and checks that the
    // file's bytes and version stay the same, then that the program itself still upgrades the
    // file.
    void readingCommandsKeepAnOlderFile()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, printed);
        db.reset();
        rebuildFile(path, QByteArray(kVersion2EmailsTable) + kOldTasksTable +
                              "INSERT INTO emails VALUES ('thu', 'k', 'Ann', 'Deck', 'B', NULL, 'INBOX', "
                              "'2026-03-05T09:00:00.000', 1);"
                              "INSERT INTO tasks VALUES (1, 'thu', 'k', 1, 'Send deck', NULL, NULL, NULL, 'Friday', 0);"
                              "PRAGMA user_version = 2;");
        // Reads the main file whole; a file that cannot be opened gives empty bytes, which would
        // differ from the content read before the command.
        auto bytes = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = bytes();
        // The calendar file goes into the fake platform's folder, so the test never writes outside
        // it.
        const QString ics = platform->dir.filePath(QStringLiteral("tasks.ics"));
        // Turns "--ics=ICS" into "--ics=" followed by that path.
        args.replaceInStrings(QStringLiteral("ICS"), ics);
        args << QStringLiteral("--db") << path;

        QProcess cli;
        cli.start(qEnvironmentVariable("MORVELL_CLI"), args);
        // Waits at most 60 seconds; on time-out the process error text becomes the failure
        // message.
        QVERIFY2(cli.waitForFinished(60000), qPrintable(cli.errorString()));
        const QByteArray err = cli.readAllStandardError();
        // The companion's standard error is the failure message, so a refusal shows its reason.
        QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0, err.constData());
        QVERIFY2(QString::fromUtf8(cli.readAllStandardOutput()).contains(printed), err.constData());
        // Compared byte for byte, so even a header change such as a new journal mode or version
        // would fail the test.
        QCOMPARE(bytes(), before);
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")), QList<QStringList>({{"2"}}));
        // The command name is still the first argument after --db and the path were appended.
        if (args.first() == QLatin1String("export")) {
            QFile calendar(ics);
            QVERIFY(calendar.open(QIODevice::ReadOnly));
            const QByteArray written = calendar.readAll();
            QVERIFY(written.contains("SUMMARY:Send deck"));
            // Friday, counted from the e-mail's Thursday without the upgrade.
            QVERIFY2(written.contains("DUE;VALUE=DATE:20260306"), written.constData());
        }

        // After the companion read it, the program's own open still upgrades the same file to the
        // current version.
        db = wait(AppDb::open());
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")),
                 QList<QStringList>({{QString::number(AppDb::kSchemaVersion)}}));
    }

    // Files the read-only open must refuse, with part of the message each refusal must carry.
    void readOnlyOpenRefusesWhatItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("statements");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version 1") << QByteArray("CREATE TABLE emails (id TEXT); PRAGMA user_version = 1;")
                                   << "too old to read without an upgrade";
        QTest::newRow("newer") << QByteArray("CREATE TABLE t (x); PRAGMA user_version = 99;")
                               << "newer than this program";
    }
    // openReadOnly is given a file of the named version and must throw a DatabaseError whose text
    // explains why it cannot read it.
    void readOnlyOpenRefusesWhatItCannotRead()
    {
        QFETCH(QByteArray, statements);
        QFETCH(QString, expected);
        // A separate file in the fake platform's folder, so the program's own database stays open
        // and untouched.
        const QString other = platform->dir.filePath(QStringLiteral("old.db"));
        rebuildFile(other, statements);
        try {
            wait(AppDb::openReadOnly(other));
            QFAIL("opened");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.text().contains(expected), qPrintable(e.text()));
        }
        // Reading never creates a file.
        const QString missing = platform->dir.filePath(QStringLiteral("none.db"));
        // A path where no file exists must be refused too, and must still not exist afterwards.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, wait(AppDb::openReadOnly(missing)));
        QVERIFY(!QFile::exists(missing));
    }

    // Files openFile must refuse: random bytes, a version above this program's, and a negative
    // version. An empty content means a real SQLite file is built with the given version.
    void refusesBadFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("version");
        // 8192 bytes of 'x' lack SQLite's file header, so SQLite's own "file is not a database"
        // error is expected.
        QTest::newRow("not sqlite") << QByteArray(8192, 'x') << "file is not a database" << 0;
        QTest::newRow("newer schema") << QByteArray() << "newer than this program" << AppDb::kSchemaVersion + 1;
        QTest::newRow("negative schema version")
            << QByteArray() << "schema version -1 is not one this program knows" << -1;
    }

    void refusesBadFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QFETCH(int, version);
        const QString other = platform->dir.filePath(QStringLiteral("other/bad.db"));
        // The file lives in a subfolder of its own, which has to exist before the file can be
        // written there.
        QDir().mkpath(platform->dir.filePath(QStringLiteral("other")));
        if (content.isEmpty()) {
            rawExec(other, QStringLiteral("CREATE TABLE t (x); PRAGMA user_version = %1;").arg(version).toUtf8());
        } else {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // The bytes before the open attempt, for comparing the garbage file afterwards.
        QFile before(other);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        try {
            wait(AppDb::openFile(other));
            QFAIL("opened");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.text().contains(expected), qPrintable(e.text()));
        }
        // The rows of a newer file stay; the journal mode is the only thing it may gain.
        QFile after(other);
        QVERIFY(after.open(QIODevice::ReadOnly));
        // The garbage file must be unchanged to the byte; for a real SQLite file only the version
        // is pinned, since its journal mode may change.
        if (!content.isEmpty())
            QCOMPARE(after.readAll(), bytes);
        else
            QCOMPARE(rawRows(other, QStringLiteral("PRAGMA user_version")),
                     QList<QStringList>({{QString::number(version)}}));
    }

    // The target's folder would have to be made inside a regular file, which cannot be done;
    // openFile must report that as a Failure.
    void folderThatCannotBeCreated()
    {
        const QString blocker = platform->dir.filePath(QStringLiteral("file"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY_THROWS_EXCEPTION(Failure, wait(AppDb::openFile(blocker + QStringLiteral("/sub/morvell.db"))));
    }

    // A message stored again replaces the label and HTML of its row but keeps its subject and its
    // extracted mark; a missing Message-ID is filled in once and not changed afterwards.
    void upsertKeepsStateAndTakesLabelAndHtml()
    {
        const QString key = QStringLiteral("gmail:a@x.com");
        EmailMessage first = message(QStringLiteral("m1"), QStringLiteral("2024-01-01T10:00:00.000Z"));
        first.html = QStringLiteral("<b>old</b>");
        wait(db->upsertEmail(first));
        // Marks the row extracted before the second upsert, so keeping the mark can be checked.
        wait(db->markExtracted(QStringLiteral("m1")));

        EmailMessage again = first;
        again.subject = QStringLiteral("changed subject");
        again.label = QStringLiteral("STARRED");
        again.html = QStringLiteral("<i>new</i>");
        wait(db->upsertEmail(again));
        // The new label moves the row: it is no longer in INBOX and is found under STARRED.
        QVERIFY(wait(db->emails(key, QStringLiteral("INBOX"))).isEmpty());
        auto starred = wait(db->emails(key, QStringLiteral("STARRED")));
        QCOMPARE(starred.size(), 1);
        QVERIFY(starred[0].extracted);
        QCOMPARE(starred[0].subject, first.subject);
        QCOMPARE(wait(db->email(QStringLiteral("m1")))->html, QStringLiteral("<i>new</i>"));

        // A null HTML is stored as null too, not treated as "keep the old HTML".
        again.html = QString();
        wait(db->upsertEmail(again));
        QVERIFY(wait(db->email(QStringLiteral("m1")))->html.isNull());

        // A row stored without a Message-ID gains the one of the message when it comes again.
        QVERIFY(wait(db->email(QStringLiteral("m1")))->messageId.isNull());
        // The first Message-ID fills the empty column; the second, different one leaves it as it
        // is.
        again.messageId = QStringLiteral("m1@x.com");
        wait(db->upsertEmail(again));
        again.messageId = QStringLiteral("other@x.com");
        wait(db->upsertEmail(again));
        QCOMPARE(wait(db->email(QStringLiteral("m1")))->messageId, QStringLiteral("m1@x.com"));
    }

    // The list holds only one account's rows with the given label, newest first, and carries the
    // header alone.
    void emailsNewestFirstPerAccountAndLabel()
    {
        const QString key = QStringLiteral("gmail:a@x.com");
        wait(db->upsertEmail(message(QStringLiteral("old"), QStringLiteral("2024-01-01T10:00:00.000Z"))));
        wait(db->upsertEmail(message(QStringLiteral("new"), QStringLiteral("2024-02-01T10:00:00.000Z"))));
        wait(db->upsertEmail(message(QStringLiteral("mid"), QStringLiteral("2024-01-15T10:00:00.000Z"))));
        // The newest message of all, but in another account, so it must not appear in the first
        // account's list.
        wait(db->upsertEmail(message(QStringLiteral("other"), QStringLiteral("2024-03-01T10:00:00.000Z"),
                                     QStringLiteral("INBOX"), QStringLiteral("zoho:b@y.com"))));
        QStringList ids;
        for (const auto &m : wait(db->emails(key, QStringLiteral("INBOX")))) {
            ids << m.id;
            // List rows: the header only; the whole row comes by id.
            QVERIFY(m.body.isNull() && m.html.isNull());
            QCOMPARE(m.subject, QStringLiteral("Subject ") + m.id);
        }
        QCOMPARE(ids, QStringList({"new", "mid", "old"}));
        QCOMPARE(wait(db->email(QStringLiteral("mid")))->body, QStringLiteral("Body mid"));
        // A label no row has gives an empty list.
        QVERIFY(wait(db->emails(key, QStringLiteral("SENT"))).isEmpty());

        // By instant, not by text: a date another program wrote with its offset (09:00 UTC) comes
        // after the 10:00 UTC of the same day, though its text sorts before it.
        wait(db->upsertEmail(message(QStringLiteral("noon"), QStringLiteral("2024-02-01T09:00:00.000Z"))));
        // Rewrites the date as text with an offset: 12:00 at +03:00 is 09:00 UTC, one hour before
        // the "new" row's 10:00 UTC and after mid-January, so the order becomes new, noon, mid,
        // old.
        rawExec(path, "UPDATE emails SET date = '2024-02-01T12:00:00+03:00' WHERE id = 'noon';");
        ids.clear();
        for (const auto &m : wait(db->emails(key, QStringLiteral("INBOX"))))
            ids << m.id;
        QCOMPARE(ids, QStringList({"new", "noon", "mid", "old"}));
    }

    // Tasks list only rows that are tasks, newest row first with done ones last, and a new task
    // for an e-mail replaces its old one.
    void tasksReplaceAndOrder()
    {
        const QString key = QStringLiteral("gmail:a@x.com");
        // Saved e1, e2, e3 (not a task), e4; newest first the list is e4, e2, e1, so tasks[1] is
        // e2.
        wait(db->saveTask(task(QStringLiteral("e1"), true)));
        wait(db->saveTask(task(QStringLiteral("e2"), true)));
        wait(db->saveTask(task(QStringLiteral("e3"), false)));
        wait(db->saveTask(task(QStringLiteral("e4"), true)));
        auto tasks = wait(db->tasks(key));
        QCOMPARE(tasks.size(), 3);
        const qint64 e2Id = *tasks[1].id;
        QCOMPARE(tasks[1].emailId, QStringLiteral("e2"));

        // Done tasks go last; within each group the newest row first.
        wait(db->setTaskDone(*tasks[0].id, true));
        tasks = wait(db->tasks(key));
        QStringList order;
        for (const auto &t : tasks)
            order << t.emailId + (t.done ? QStringLiteral("+") : QString());
        QCOMPARE(order, QStringList({"e2", "e1", "e4+"}));

        // A second task for the same e-mail replaces the first under a new id, not done.
        wait(db->setTaskDone(e2Id, true));
        // Saving again for e2, after marking it done, leaves one row for it with a larger id and
        // not done, which as the newest open row is listed first.
        wait(db->saveTask(task(QStringLiteral("e2"), true)));
        QCOMPARE(rawRows(path, QStringLiteral("SELECT COUNT(*) FROM tasks WHERE email_id = 'e2'")),
                 QList<QStringList>({{"1"}}));
        tasks = wait(db->tasks(key));
        QCOMPARE(tasks[0].emailId, QStringLiteral("e2"));
        QVERIFY(*tasks[0].id > e2Id);
        QVERIFY(!tasks[0].done);

        // An account without rows gives an empty list, as does an account whose only row is no
        // task.
        QVERIFY(wait(db->tasks(QStringLiteral("zoho:none"))).isEmpty());
        wait(db->saveTask(task(QStringLiteral("n1"), false, QStringLiteral("zoho:only-non-tasks"))));
        QVERIFY(wait(db->tasks(QStringLiteral("zoho:only-non-tasks"))).isEmpty());
    }

    // resetExtractions affects every account, while wipe removes only the given account's e-mails
    // and tasks.
    void wipeAndReset()
    {
        const QString a = QStringLiteral("gmail:a@x.com");
        const QString b = QStringLiteral("zoho:b@y.com");
        wait(db->upsertEmail(message(QStringLiteral("a1"), QStringLiteral("2024-01-01"), QStringLiteral("INBOX"), a)));
        wait(db->upsertEmail(message(QStringLiteral("b1"), QStringLiteral("2024-01-01"), QStringLiteral("INBOX"), b)));
        wait(db->markExtracted(QStringLiteral("a1")));
        wait(db->markExtracted(QStringLiteral("b1")));
        wait(db->saveTask(task(QStringLiteral("a1"), true, a)));
        wait(db->saveTask(task(QStringLiteral("b1"), true, b)));

        // Both accounts' extracted marks go back to 0 and every task is deleted; the e-mails
        // themselves stay, so COUNT is 2 and SUM is 0.
        wait(db->resetExtractions());
        QCOMPARE(rawRows(path, QStringLiteral("SELECT COUNT(*), SUM(extracted) FROM emails")),
                 QList<QStringList>({{"2", "0"}}));
        QCOMPARE(rawRows(path, QStringLiteral("SELECT COUNT(*) FROM tasks")), QList<QStringList>({{"0"}}));

        wait(db->saveTask(task(QStringLiteral("a1"), true, a)));
        wait(db->saveTask(task(QStringLiteral("b1"), true, b)));
        wait(db->wipe(a));
        // UNION ALL keeps duplicates, so the second account appears twice: once for its e-mail and
        // once for its task.
        QCOMPARE(rawRows(path, QStringLiteral("SELECT account FROM emails UNION ALL SELECT account FROM tasks")),
                 QList<QStringList>({{b}, {b}}));
    }

    // A link at the file's place must name a file that exists: SQLite would otherwise create it,
    // and its log, wherever the link points, readable by all. A link to a file still opens.
    void linkToAMissingFileIsRefused()
    {
        // Closes the program's connection and removes the file with its companions, so the link
        // can take its place.
        db.reset();
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("morvell.db"));
        // A symbolic link at the database's path, pointing into another temporary folder where no
        // file exists yet.
        QVERIFY(QFile::link(target, path));
        try {
            wait(AppDb::openFile(path));
            QFAIL("a link to a missing file was opened");
        } catch (const Failure &failure) {
            QVERIFY2(failure.message().contains(path + QStringLiteral(" is a link to a missing file")),
                     qPrintable(failure.message()));
        }
        // The refusal came before anything was created at the link's target.
        QVERIFY(!QFile::exists(target));

        {
            // An empty file at the target makes the link name an existing file, which openFile
            // then accepts.
            QFile empty(target);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        db = wait(AppDb::openFile(path));
        // WAL mode read from the target itself shows the database was set up in the file the link
        // points to.
        QCOMPARE(rawRows(target, QStringLiteral("PRAGMA journal_mode")), QList<QStringList>({{"wal"}}));
    }

    // A disconnect leaves nothing of the removed mail readable in the file or its log: not the
    // rows' texts and not the search index's words for them (while the other account's stay).
    void wipeLeavesNoTraceOfTheMail()
    {
        // Gives the removed account's mail words that occur nowhere else, so any match in the raw
        // bytes can only be a leftover of that mail.
        const QString a = QStringLiteral("gmail:a@x.com");
        const QString b = QStringLiteral("zoho:b@y.com");
        EmailMessage gone = message(QStringLiteral("a1"), QStringLiteral("2024-01-01"), QStringLiteral("INBOX"), a);
        gone.sender = QStringLiteral("Quillon Brackwater");
        gone.subject = QStringLiteral("Marzipanvault audit");
        gone.body = QStringLiteral("The xylophonequartz figures are attached.");
        EmailMessage kept = message(QStringLiteral("b1"), QStringLiteral("2024-01-01"), QStringLiteral("INBOX"), b);
        kept.subject = QStringLiteral("Keepsakeword review");
        wait(db->upsertEmail(gone));
        wait(db->upsertEmail(kept));
        Task goneTask = task(QStringLiteral("a1"), true, a);
        goneTask.description = QStringLiteral("Send the tangerinelock report");
        wait(db->saveTask(goneTask));

        wait(db->wipe(a));
        QByteArray file;
        // Reads the main file and its WAL log as raw bytes, lowercased so words stored in either
        // case, such as by the search index, are found; a missing part adds nothing.
        for (const QString &name : {path, path + QStringLiteral("-wal")}) {
            QFile part(name);
            if (part.open(QIODevice::ReadOnly))
                file += part.readAll().toLower();
        }
        // The other account's word is found, which shows the raw read does see stored text;
        // without it, the absent words would prove nothing.
        QVERIFY(file.contains("keepsakeword"));
        for (const char *word : {"brackwater", "marzipanvault", "xylophonequartz", "tangerinelock"})
            QVERIFY2(!file.contains(word), word);
    }

    // What a sync learns of a mailbox: its stored ids, its UIDVALIDITY, and rows that are other
    // messages under the same ids.
    void storedIdsAndUidValidity()
    {
        const QString a = QStringLiteral("gmail:a@x.com");
        const QString b = QStringLiteral("zoho:b@y.com");
        const QString inbox = QStringLiteral("INBOX");
        wait(db->upsertEmail(message(QStringLiteral("a1"), QStringLiteral("2024-01-01"), inbox, a)));
        wait(db->upsertEmail(message(QStringLiteral("a2"), QStringLiteral("2024-01-02"), inbox, a)));
        wait(db->upsertEmail(message(QStringLiteral("a3"), QStringLiteral("2024-01-03"), QStringLiteral("Work"), a)));
        wait(db->upsertEmail(message(QStringLiteral("b1"), QStringLiteral("2024-01-01"), inbox, b)));
        // Only the first account's INBOX ids: a3 has another label and b1 another account.
        StoredMessages stored = wait(db->storedMessages(a, inbox));
        QCOMPARE(stored.ids, QSet<QString>({"a1", "a2"}));
        // No UIDVALIDITY has been recorded for the mailbox yet.
        QVERIFY(!stored.uidValidity);

        // The same message again keeps its row; another one under its id replaces it and its task.
        wait(db->markExtracted(QStringLiteral("a1")));
        wait(db->markExtracted(QStringLiteral("a2")));
        wait(db->saveTask(task(QStringLiteral("a1"), true, a)));
        wait(db->saveTask(task(QStringLiteral("a2"), true, a)));
        EmailMessage other = message(QStringLiteral("a2"), QStringLiteral("2024-01-02"), inbox, a);
        // With the second argument true the upsert decides whether the stored row is the same
        // message: a1 comes again unchanged and keeps its extracted mark and task, while a2 now
        // has another subject and is replaced, unextracted, with its task deleted.
        wait(db->upsertEmail(message(QStringLiteral("a1"), QStringLiteral("2024-01-01"), inbox, a), true));
        other.subject = QStringLiteral("Another message");
        wait(db->upsertEmail(other, true));
        QCOMPARE(rawRows(path, QStringLiteral("SELECT id, subject, extracted FROM emails WHERE id IN ('a1', 'a2') "
                                              "ORDER BY id")),
                 QList<QStringList>({{"a1", message(QStringLiteral("a1"), QStringLiteral("2024-01-01")).subject, "1"},
                                     {"a2", "Another message", "0"}}));
        const QList<Task> kept = wait(db->tasks(a));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept[0].emailId, QStringLiteral("a1"));

        // Recording 7 with false changes no rows; the two stored ids remain.
        wait(db->setUidValidity(a, inbox, 7, false));
        QCOMPARE(wait(db->storedMessages(a, inbox)).uidValidity, std::optional<qint64>(7));
        QCOMPARE(wait(db->storedMessages(a, inbox)).ids.size(), 2);
        // Another UIDVALIDITY: the mailbox's rows and their tasks go, nothing else.
        wait(db->setUidValidity(a, inbox, 8, true));
        stored = wait(db->storedMessages(a, inbox));
        QVERIFY(stored.ids.isEmpty());
        QCOMPARE(stored.uidValidity, std::optional<qint64>(8));
        QVERIFY(wait(db->tasks(a)).isEmpty());
        QCOMPARE(rawRows(path, QStringLiteral("SELECT id FROM emails ORDER BY id")),
                 QList<QStringList>({{"a3"}, {"b1"}}));

        wait(db->wipe(a));
        // Wiping the account also forgets the mailbox's UIDVALIDITY.
        QVERIFY(!wait(db->storedMessages(a, inbox)).uidValidity);
    }

    // A row kept from an earlier UIDVALIDITY is taken over by the new row of the same message: by
    // Message-ID where both have one, else by sender, subject and date as an instant, whatever text
    // an older version or another zone wrote for it. Two rows that could be it: neither is.
    void keptRowIsTakenOverByItsMessage_data()
    {
        // Columns: the kept row's date text and Message-ID, a possible second kept row's
        // Message-ID ("-" meaning there is none), the fetched message's Message-ID, and whether k1
        // is taken over.
        QTest::addColumn<QString>("keptDate");
        QTest::addColumn<QString>("keptId");
        // A second kept row alike, with this Message-ID; "-": none.
        QTest::addColumn<QString>("twinId");
        QTest::addColumn<QString>("fetchedId");
        QTest::addColumn<bool>("adopted");
        // 16:00 on 1 May in the local zone, the instant every case except the differing ones
        // describes.
        const Timestamp local = Timestamp::parse(QStringLiteral("2024-05-01T16:00:00.000"));
        // The text the fetched message's own date gives: the same instant carrying a sender offset
        // of nine hours.
        const QString sameText = local.withSenderOffset(9 * 3600).toIso8601();
        // The same instant written at five hours behind UTC, so its text differs from the local
        // clock time.
        const QString atOffset = local.dateTime().toOffsetFromUtc(-5 * 3600).toString(Qt::ISODate);
        QTest::newRow("same text") << sameText << ""
                                   << "-"
                                   << "" << true;
        QTest::newRow("written before the sender's offset") << "2024-05-01T16:00:00.000"
                                                            << ""
                                                            << "-"
                                                            << "" << true;
        QTest::newRow("written in UTC") << local.toUtc().toIso8601() << ""
                                        << "-"
                                        << "" << true;
        QTest::newRow("written at another offset") << atOffset << ""
                                                   << "-"
                                                   << "" << true;
        // Differs from the fetched date by one second, and nothing else can match the rows, so no
        // takeover.
        QTest::newRow("a second apart") << "2024-05-01T16:00:01.000"
                                        << ""
                                        << "-"
                                        << "" << false;
        // The date is most of a day off, yet equal Message-IDs make the kept row the same message.
        QTest::newRow("Message-ID over the date") << "2024-05-02T08:00:00.000"
                                                  << "m@x"
                                                  << "-"
                                                  << "m@x" << true;
        // The dates match, but two different Message-IDs say the rows are different messages.
        QTest::newRow("Message-IDs differ") << sameText << "k@x"
                                            << "-"
                                            << "m@x" << false;
        // Only the fetched message has a Message-ID, so sender, subject and date decide, and they
        // match.
        QTest::newRow("kept row without one") << sameText << ""
                                              << "-"
                                              << "m@x" << true;
        // Two kept rows match by sender, subject and date with no Message-ID to choose, so neither
        // is taken.
        QTest::newRow("two alike") << sameText << ""
                                   << ""
                                   << "" << false;
        // Both rows match by date, and only k1's Message-ID equals the fetched one's, so k1 is
        // taken.
        QTest::newRow("two alike, Message-ID tells") << sameText << "m@x"
                                                     << "t@x"
                                                     << "m@x" << true;
        // Both rows carry the fetched message's Message-ID, so the choice is ambiguous and neither
        // is taken.
        QTest::newRow("two of one Message-ID") << sameText << "m@x"
                                               << "m@x"
                                               << "m@x" << false;
    }

    // Plants one or two extracted rows with done tasks under UIDVALIDITY 7, retires the mailbox to
    // 8, then stores a fetched message under a new id and checks whether k1 and its task move to
    // it.
    void keptRowIsTakenOverByItsMessage()
    {
        QFETCH(QString, keptDate);
        QFETCH(QString, keptId);
        QFETCH(QString, twinId);
        QFETCH(QString, fetchedId);
        QFETCH(bool, adopted);
        const QString a = QStringLiteral("gmail:a@x.com");
        const QString inbox = QStringLiteral("INBOX");
        // The mailbox starts at UIDVALIDITY 7, which the retired rows' id suffix "#uv7" comes
        // from.
        wait(db->setUidValidity(a, inbox, 7, false));
        QStringList kept = {QStringLiteral("k1")};
        if (twinId != QLatin1String("-"))
            kept << QStringLiteral("k2");
        // Each kept row gets the same subject as the fetched message, an extracted mark and a done
        // task, before its date and Message-ID are set by hand.
        for (const QString &id : std::as_const(kept)) {
            EmailMessage row = message(id, QStringLiteral("2024-01-01"));
            row.subject = QStringLiteral("Weekly report");
            wait(db->upsertEmail(row));
            wait(db->saveTask(task(id, true)));
            wait(db->markExtracted(id));
            wait(db->setTaskDone(*wait(db->taskForEmail(id))->id, true));
            const QString messageId = id == QLatin1String("k1") ? keptId : twinId;
            // nullif turns an empty Message-ID into SQL NULL, so "" means the row has none.
            rawExec(path,
                    QStringLiteral("UPDATE emails SET date = '%1', message_id = nullif('%2', '') WHERE id = '%3';")
                        .arg(keptDate, messageId, id)
                        .toUtf8());
        }
        // Retiring to 8 keeps the old rows under "#uv7" ids, and storedMessages then reports that
        // kept rows exist.
        wait(db->retireMailbox(a, inbox, 8));
        QVERIFY(wait(db->storedMessages(a, inbox)).keptRows);

        // Same local time, same default sender and same subject as the kept rows, with a nine-hour
        // sender offset.
        EmailMessage fetched = message(QStringLiteral("n1"), QStringLiteral("2024-05-01T16:00:00.000"));
        fetched.subject = QStringLiteral("Weekly report");
        fetched.date = fetched.date.withSenderOffset(9 * 3600);
        fetched.messageId = fetchedId.isEmpty() ? QString() : fetchedId;
        // storeFetched writes into the pending group; commitGrouped brings it to the file before
        // the checks.
        const AppDb::Fetched stored = wait(db->storeFetched({fetched}, AppDb::StoreRule::adoptKept)).first();
        wait(db->commitGrouped());
        // adopted names the retired id that was taken over, here always k1#uv7, or nothing.
        QCOMPARE(stored.adopted, adopted ? std::optional<QString>(QStringLiteral("k1#uv7")) : std::nullopt);
        QCOMPARE(stored.row->extracted, adopted);
        const std::optional<Task> taken = wait(db->taskForEmail(QStringLiteral("n1")));
        QCOMPARE(taken.has_value(), adopted);
        if (taken)
            QVERIFY(taken->done);
        // What was not taken over stays as it was, task and done mark included.
        QCOMPARE(wait(db->storedMessages(a, inbox)).ids.size(), kept.size() + (adopted ? 0 : 1));
        for (const QString &id : std::as_const(kept)) {
            const QString retired = id + QStringLiteral("#uv7");
            // The adopted row is gone under its retired id; every other kept row still has its
            // done task.
            if (adopted && id == QLatin1String("k1")) {
                QVERIFY(!wait(db->email(retired)));
                continue;
            }
            QVERIFY(wait(db->email(retired)));
            QVERIFY(wait(db->taskForEmail(retired))->done);
        }
    }

    // Whether the row under an id is still the message fetched or extracted is told by the date's
    // instant, not its text, which differs between versions and zones. Only a row that is another
    // message is replaced with its task, and only its extraction is refused.
    void storedRowIsTheSameMessageByInstant_data()
    {
        // Columns: the date text written into the stored row, and whether it still names the
        // fetched message's instant.
        QTest::addColumn<QString>("storedDate");
        QTest::addColumn<bool>("same");
        const Timestamp local = Timestamp::parse(QStringLiteral("2024-05-01T16:00:00.000"));
        // The text the fetched message's date gives itself.
        QTest::newRow("same text") << local.withSenderOffset(9 * 3600).toIso8601() << true;
        QTest::newRow("written before the sender's offset") << "2024-05-01T16:00:00.000" << true;
        QTest::newRow("written in UTC") << local.toUtc().toIso8601() << true;
        QTest::newRow("written at another offset")
            << local.dateTime().toOffsetFromUtc(9 * 3600).toString(Qt::ISODate) << true;
        // One minute later than the fetched local time, so a different message.
        QTest::newRow("a minute apart") << "2024-05-01T16:01:00.000" << false;
    }

    // Stores a message with a task, rewrites the stored date text, then checks that saveExtraction
    // and a comparing upsert treat the row as the same message exactly when the instants agree.
    void storedRowIsTheSameMessageByInstant()
    {
        QFETCH(QString, storedDate);
        QFETCH(bool, same);
        EmailMessage fetched = message(QStringLiteral("m1"), QStringLiteral("2024-05-01T16:00:00.000"));
        fetched.date = fetched.date.withSenderOffset(9 * 3600);
        wait(db->upsertEmail(fetched));
        wait(db->saveTask(task(QStringLiteral("m1"), true)));
        rawExec(path, QStringLiteral("UPDATE emails SET date = '%1' WHERE id = 'm1';").arg(storedDate).toUtf8());

        // saveExtraction returns whether it took the extraction; a row whose date names another
        // instant is refused and stays unextracted.
        QCOMPARE(wait(db->saveExtraction(task(QStringLiteral("m1"), true), fetched)), same);
        QCOMPARE(wait(db->email(QStringLiteral("m1")))->extracted, same);
        // The comparing upsert keeps the row, its date text and its task when the instants agree;
        // otherwise the row is replaced with the fetched message's date text and its task goes.
        wait(db->upsertEmail(fetched, true));
        QCOMPARE(wait(db->taskForEmail(QStringLiteral("m1"))).has_value(), same);
        QCOMPARE(rawRows(path, QStringLiteral("SELECT date FROM emails WHERE id = 'm1'")),
                 QList<QStringList>({{same ? storedDate : fetched.date.toIso8601()}}));
    }

    // The way back to version 4 leaves the file as that version wrote it: its e-mail table in
    // its own words, nothing of the Message-IDs, everything else as it was. Opened again, the file
    // is of this version once more, with its rows and without their Message-IDs.
    void downgradeToVersion4()
    {
        EmailMessage m = message(QStringLiteral("m1"), QStringLiteral("2024-01-01T10:00:00.000Z"));
        m.messageId = QStringLiteral("m1@x.com");
        wait(db->upsertEmail(m));
        wait(db->saveTask(task(QStringLiteral("m1"), true)));
        // What versions 6 and 7 added goes too; the rest stays as it was.
        const QString schema = QStringLiteral("SELECT type, name, tbl_name, replace(sql, ', done_changed_at TEXT', '') "
                                              "FROM sqlite_master WHERE name NOT IN ('emails', 'emails_by_message_id') "
                                              "AND tbl_name NOT LIKE 'calendar_%' AND tbl_name != 'task_edits' "
                                              "ORDER BY name");
        const QList<QStringList> unchanged = rawRows(path, schema);
        db.reset();
        // Going back to version 2 is refused with a DatabaseError and leaves the file at the
        // current version.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, wait(AppDb::revertToVersion(path, 2)));
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")),
                 QList<QStringList>({{QString::number(AppDb::kSchemaVersion)}}));

        // The companion's way back goes to version 4 unless told otherwise.
        QProcess cli;
        // No --to argument, so the companion's default target is used, which its output and the
        // file report as 4.
        cli.start(qEnvironmentVariable("MORVELL_CLI"), {QStringLiteral("db-downgrade"), QStringLiteral("--db"), path});
        QVERIFY2(cli.waitForFinished(60000), qPrintable(cli.errorString()));
        QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0,
                 cli.readAllStandardError().constData());
        QVERIFY(cli.readAllStandardOutput().contains("\"schema_version\":4"));
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")), QList<QStringList>({{"4"}}));
        // sql || ';' appends the semicolon the constant ends with, so the e-mail table's
        // definition must equal the version 2 text exactly.
        QCOMPARE(rawRows(path, QStringLiteral("SELECT sql || ';' FROM sqlite_master WHERE name = 'emails'")),
                 QList<QStringList>({{QString::fromLatin1(kVersion2EmailsTable)}}));
        QCOMPARE(rawRows(path, schema), unchanged);
        // No definition left anywhere in the schema mentions message_id.
        QCOMPARE(rawRows(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%message_id%'")),
                 QList<QStringList>({{"0"}}));
        QCOMPARE(
            rawRows(path, QStringLiteral("SELECT e.id, t.email_id FROM emails e JOIN tasks t ON t.email_id = e.id")),
            QList<QStringList>({{"m1", "m1"}}));

        // Reopened, the file upgrades again; the row is back with a null Message-ID and its task
        // is kept.
        db = wait(AppDb::open());
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")),
                 QList<QStringList>({{QString::number(AppDb::kSchemaVersion)}}));
        QVERIFY(wait(db->email(QStringLiteral("m1")))->messageId.isNull());
        QCOMPARE(wait(db->tasks(QStringLiteral("gmail:a@x.com"))).size(), 1);
    }

    // The way back to version 5 drops the task app's sync state and the done marks' times, and
    // keeps the marks; opened again the file is of this version with an empty sync state.
    void downgradeToVersion5()
    {
        const QString key = QStringLiteral("gmail:a@x.com");
        wait(db->upsertEmail(message(QStringLiteral("m1"), QStringLiteral("2024-01-01T10:00:00.000Z"))));
        wait(db->saveTask(task(QStringLiteral("m1"), true)));
        const qint64 id = *wait(db->taskForEmail(QStringLiteral("m1")))->id;
        wait(db->setTaskDone(id, true));
        // Fills the calendar state: a collection, a token and one link, all of which the downgrade
        // must remove.
        wait(db->setCalendarCollection(key, QStringLiteral("https://dav.example.com/a/tasks/")));
        wait(db->setCalendarToken(key, QStringLiteral("token-1")));
        CalendarLink link;
        link.emailId = QStringLiteral("m1");
        link.uid = QStringLiteral("u1");
        link.href = QStringLiteral("/a/tasks/u1.ics");
        link.etag = QStringLiteral("\"e1\"");
        link.synced = QStringLiteral("{}");
        wait(db->saveCalendarLink(key, link));
        const QString tasksSql = QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'tasks'");
        // The current tasks definition without done_changed_at, which is what the downgraded file
        // must hold; value(0) gives an empty string if no row came back.
        const QString version5Tasks =
            rawRows(path, tasksSql).value(0).value(0).remove(QStringLiteral(", done_changed_at TEXT"));
        db.reset();

        QProcess cli;
        cli.start(qEnvironmentVariable("MORVELL_CLI"), {QStringLiteral("db-downgrade"), QStringLiteral("--db"), path,
                                                        QStringLiteral("--to"), QStringLiteral("5")});
        QVERIFY2(cli.waitForFinished(60000), qPrintable(cli.errorString()));
        QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0,
                 cli.readAllStandardError().constData());
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")), QList<QStringList>({{"5"}}));
        // No table whose name starts with calendar_ is left.
        QCOMPARE(rawRows(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE tbl_name LIKE 'calendar_%'")),
                 QList<QStringList>({{"0"}}));
        QCOMPARE(rawRows(path, tasksSql), QList<QStringList>({{version5Tasks}}));
        // The done mark survives although the time it changed does not.
        QCOMPARE(rawRows(path, QStringLiteral("SELECT email_id, done FROM tasks")), QList<QStringList>({{"m1", "1"}}));

        db = wait(AppDb::open());
        QCOMPARE(rawRows(path, QStringLiteral("PRAGMA user_version")),
                 QList<QStringList>({{QString::number(AppDb::kSchemaVersion)}}));
        // Reopened at the current version, the calendar state is empty: no collection and no
        // links.
        const CalendarState state = wait(db->calendarState(key));
        QVERIFY(state.collection.isEmpty());
        QVERIFY(state.links.isEmpty());
        QVERIFY(wait(db->taskForEmail(QStringLiteral("m1")))->done);
    }

    // A tick records when the mark changed; the same mark set again is no newer change.
    void tickRecordsItsTime()
    {
        wait(db->saveTask(task(QStringLiteral("m1"), true)));
        const qint64 id = *wait(db->taskForEmail(QStringLiteral("m1")))->id;
        const QString changed = QStringLiteral("SELECT done, done_changed_at IS NOT NULL FROM tasks");
        // A new task is not done and has no change time.
        QCOMPARE(rawRows(path, changed), QList<QStringList>({{"0", "0"}}));
        wait(db->setTaskDone(id, true));
        const QList<QStringList> ticked = rawRows(path, QStringLiteral("SELECT done_changed_at FROM tasks"));
        QCOMPARE(rawRows(path, changed), QList<QStringList>({{"1", "1"}}));
        // Lets the clock move on before the same mark is set again.
        QTest::qWait(5);
        wait(db->setTaskDone(id, true));
        // Setting done to true a second time leaves the recorded time as it was.
        QCOMPARE(rawRows(path, QStringLiteral("SELECT done_changed_at FROM tasks")), ticked);
        wait(db->setTaskDone(id, false));
        // Clearing the mark is a change and records a new time.
        QVERIFY(rawRows(path, QStringLiteral("SELECT done_changed_at FROM tasks")) != ticked);
    }

    // Version 4 wrote a sender's offset after the writer's own clock; version 5 writes the sender's
    // clock. Either way back and forth, the row names the same instant in this zone.
    void senderClocksKeepTheirInstantAcrossVersions()
    {
        // 07:00 UTC, which is 16:00 on the sender's clock at nine hours ahead of UTC.
        const QDateTime instant(QDate(2024, 5, 1), QTime(7, 0), Qt::UTC);
        EmailMessage m = message(QStringLiteral("tokyo"), QStringLiteral("2024-01-01"));
        // The local form of that instant with the sender's nine-hour offset, which the program
        // stores as the sender's clock time with the offset in brackets.
        m.date = Timestamp(instant.toLocalTime()).withSenderOffset(9 * 3600);
        wait(db->upsertEmail(m));
        const QString senderClock = QStringLiteral("2024-05-01T16:00:00.000[+09:00]");
        const QString dateRow = QStringLiteral("SELECT date FROM emails WHERE id = 'tokyo'");
        QCOMPARE(rawRows(path, dateRow), QList<QStringList>({{senderClock}}));
        db.reset();

        wait(AppDb::revertToVersion(path, 4));
        // What version 4 writes: the same instant as the writer's local clock with the sender's
        // offset after it; on a machine two hours ahead of UTC that is 09:00:00.000 followed by
        // [+09:00].
        const QString writerClock =
            instant.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("[+09:00]");
        QCOMPARE(rawRows(path, dateRow), QList<QStringList>({{writerClock}}));

        db = wait(AppDb::open());
        // Reopening rewrites the row to the sender's clock once more.
        QCOMPARE(rawRows(path, dateRow), QList<QStringList>({{senderClock}}));
        const Timestamp read = wait(db->email(QStringLiteral("tokyo")))->date;
        // The instant is unchanged through both rewrites, and the sender's calendar date is still
        // 1 May.
        QCOMPARE(read.dateTime().toUTC(), instant);
        QCOMPARE(read.senderDate(), QDate(2024, 5, 1));
    }

    void wipeIsAllOrNothing()
    {
        // A trigger makes the second statement of the wipe fail: the first must be undone.
        const QString a = QStringLiteral("gmail:a@x.com");
        wait(db->upsertEmail(message(QStringLiteral("a1"), QStringLiteral("2024-01-01"), QStringLiteral("INBOX"), a)));
        wait(db->saveTask(task(QStringLiteral("a1"), true, a)));
        // Any delete of tasks now aborts, so the wipe fails after its first statement; the e-mail
        // row must still be there afterwards.
        rawExec(path,
                "CREATE TRIGGER no_delete BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, 'tasks locked'); END;");
        QVERIFY_THROWS_EXCEPTION(DatabaseError, wait(db->wipe(a)));
        QCOMPARE(rawRows(path, QStringLiteral("SELECT COUNT(*) FROM emails")), QList<QStringList>({{"1"}}));

        // Likewise a reset whose second statement fails keeps every task.
        rawExec(path, "DROP TRIGGER no_delete; CREATE TRIGGER no_update BEFORE UPDATE ON emails "
                      "BEGIN SELECT RAISE(ABORT, 'emails locked'); END;");
        QVERIFY_THROWS_EXCEPTION(DatabaseError, wait(db->resetExtractions()));
        QCOMPARE(rawRows(path, QStringLiteral("SELECT COUNT(*) FROM tasks")), QList<QStringList>({{"1"}}));
    }

    // A row another tool wrote against the rules is left out with a log line naming its column;
    // the other rows still load, so one bad row cannot take the list (or the start) down.
    void unreadableRowIsSkipped_data()
    {
        // Columns: the raw statement that plants one bad row, and the start of the single log line
        // expected for it.
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QString>("logged");
        QTest::newRow("e-mail with a date that is no date")
            << QByteArray("INSERT INTO emails (id, account, sender, subject, body, date) "
                          "VALUES ('bad', 'gmail:a@x.com', 'A', 'S', 'B', 'not a date')")
            << "[db] skipped an unreadable row of emails (id bad): column \"date\": not an ISO 8601 date-time: not a "
               "date";
        QTest::newRow("e-mail with a garbage date written by an older build")
            << QByteArray("INSERT INTO emails (id, account, sender, subject, body, date) "
                          "VALUES ('bad', 'gmail:a@x.com', 'A', 'S', 'B', '0000-00-00T-1:-1:-1.-01')")
            << "[db] skipped an unreadable row of emails (id bad): column \"date\"";
        // The list reads no bodies, yet still leaves out a row whose body is not text.
        QTest::newRow("e-mail without a body")
            << QByteArray("INSERT INTO emails (id, account, sender, subject, body, date) "
                          "VALUES ('bad', 'gmail:a@x.com', 'A', 'S', NULL, '2024-01-02T10:00:00.000Z')")
            << "[db] skipped an unreadable row of emails (id bad): column \"body\": expected text";
        QTest::newRow("e-mail whose html is bytes")
            << QByteArray("INSERT INTO emails (id, account, sender, subject, body, html, date) "
                          "VALUES ('bad', 'gmail:a@x.com', 'A', 'S', 'B', x'00ff', '2024-01-02T10:00:00.000Z')")
            << "[db] skipped an unreadable row of emails (id bad): column \"html\"";
        QTest::newRow("task whose text is a number")
            << QByteArray("INSERT INTO tasks (email_id, account, is_task, description) "
                          "VALUES ('bad', 'gmail:a@x.com', 1, x'00ff')")
            << "[db] skipped an unreadable row of tasks (id ";
    }

    // Plants one good e-mail and task, adds the bad row, and checks that both lists still return
    // the good rows while the bad one produces one log line.
    void unreadableRowIsSkipped()
    {
        QFETCH(QByteArray, statement);
        QFETCH(QString, logged);
        const QString account = QStringLiteral("gmail:a@x.com");
        wait(db->upsertEmail(message(QStringLiteral("good"), QStringLiteral("2024-01-01"))));
        wait(db->saveTask(task(QStringLiteral("good"), true)));
        rawExec(path, statement.constData());
        QStringList lines;
        // Captures log lines in a local list; the sink is cleared again before any check, so a
        // failing check cannot leave it pointing at that list after the function returns.
        setLogSink([&lines](const QString &line) { lines << line; });
        const QList<EmailMessage> emails = wait(db->emails(account, QStringLiteral("INBOX")));
        const QList<Task> tasks = wait(db->tasks(account));
        setLogSink({});
        QCOMPARE(emails.size(), 1);
        QCOMPARE(emails.first().id, QStringLiteral("good"));
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks.first().emailId, QStringLiteral("good"));
        // Each data row plants one bad row in one table, so across both reads exactly one line is
        // expected.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(logged), qPrintable(lines.first()));
    }

    // SQLite has rolled the transaction back itself (here through the ROLLBACK conflict rule, as it
    // does after a full disk or an I/O error): the caller sees the real error, not the failure
    // of a second ROLLBACK.
    void transactionKeepsTheRealError()
    {
        const QString other = platform->dir.filePath(QStringLiteral("tx.db"));
        // A column that must be unique, already holding 1.
        rawExec(other, "CREATE TABLE t (x UNIQUE); INSERT INTO t VALUES (1);");
        sqlite3 *raw = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(other).constData(), &raw), SQLITE_OK);
        try {
            // The second insert conflicts under OR ROLLBACK, so SQLite ends the whole transaction
            // itself before sql::transaction gets the error back.
            sql::transaction(raw, [raw] {
                sql::exec(raw, QStringLiteral("INSERT INTO t VALUES (2)"));
                sql::exec(raw, QStringLiteral("INSERT OR ROLLBACK INTO t VALUES (1)"));
            });
            QFAIL("no error");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("UNIQUE constraint failed")), qPrintable(e.text()));
            // The error is a constraint failure, not a storage failure.
            QVERIFY(!e.isStorageFailure()); // a rule of the data, not the disk
        }
        // Autocommit is on again, so no transaction was left open on the connection.
        QVERIFY(sqlite3_get_autocommit(raw));
        sqlite3_close(raw);
        // Only the 1 remains: the 2 inserted in the same transaction was rolled back with it.
        QCOMPARE(rawRows(other, QStringLiteral("SELECT group_concat(x) FROM t")), QList<QStringList>({{"1"}}));
    }

    // A write the disk refuses (here a file-size limit, as a full disk would) surfaces as the
    // real SQLite error; everything stored before stays, and the database takes writes again
    // once there is room.
    void refusedWriteKeepsWhatWasStored()
    {
        const QString account = QStringLiteral("gmail:a@x.com");
        wait(db->upsertEmail(message(QStringLiteral("kept"), QStringLiteral("2024-01-01"))));
        wait(db->saveTask(task(QStringLiteral("kept"), true)));
        EmailMessage big = message(QStringLiteral("big"), QStringLiteral("2024-01-02"));
        // About 4 MiB of body, far more than the 64 KiB of room the file-size limit will leave.
        big.body = QString(4 << 20, QLatin1Char('x'));

        // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignored, the
        // write fails with an error SQLite reports instead.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit tight = before;
        // The limit is the WAL's current size plus 64 KiB, so small writes still fit and the large
        // body cannot.
        tight.rlim_cur = rlim_t(QFileInfo(path + QStringLiteral("-wal")).size() + 64 * 1024);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
        QString error;
        int code = 0;
        bool storageFailure = false;
        try {
            wait(db->upsertEmail(big));
        } catch (const DatabaseError &e) {
            error = e.text();
            code = e.code();
            storageFailure = e.isStorageFailure();
        }
        // Restores the limit and the signal handler straight after the write, before any check
        // could end the test early.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &before), 0);
        std::signal(SIGXFSZ, previousHandler);

        // The low byte of the extended result code is the primary code, which must be an I/O error
        // or a full disk.
        QVERIFY2((code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_FULL, qPrintable(error));
        QVERIFY(storageFailure);
        QVERIFY2(!error.contains(QStringLiteral("no transaction is active")), qPrintable(error));
        const QList<EmailMessage> emails = wait(db->emails(account, QStringLiteral("INBOX")));
        QCOMPARE(emails.size(), 1);
        QCOMPARE(emails.first().id, QStringLiteral("kept"));
        QCOMPARE(wait(db->tasks(account)).size(), 1);
        // Once the limit is lifted, writes succeed again and the new row joins the kept one.
        wait(db->upsertEmail(message(QStringLiteral("after"), QStringLiteral("2024-01-03"))));
        QCOMPARE(wait(db->emails(account, QStringLiteral("INBOX"))).size(), 2);
    }

    // Fetched mail stored in a group reaches the file in one commit: when the group is full, when
    // another write comes, when asked, when it has waited long enough, or when the database
    // closes. Until then the program's own reads see it, other connections do not.
    void groupedWritesAreCommittedTogether_data()
    {
        // How the pending group reaches the file: by filling up, by another write, by an explicit
        // commit, by its age, or by closing the database.
        QTest::addColumn<QString>("then");
        QTest::newRow("full group") << "full";
        QTest::newRow("another write") << "write";
        QTest::newRow("asked") << "commit";
        QTest::newRow("age") << "age";
        QTest::newRow("close") << "close";
    }

    // Stores fetched messages one per call and checks when they become visible to a separate
    // connection.
    void groupedWritesAreCommittedTogether()
    {
        QFETCH(QString, then);
        const QString account = QStringLiteral("gmail:a@x.com");
        // Counts rows through a separate read-only connection, which sees only what has been
        // committed.
        const auto onFile = [this] {
            return rawRows(path, QStringLiteral("SELECT count(*) FROM emails")).value(0).value(0).toInt();
        };
        // Old enough only when that is the point.
        config::setOverride(QStringLiteral("db.group-ms"),
                            then == QLatin1String("age") ? QStringLiteral("300") : QStringLiteral("600000"));
        // Clears the override however the test ends, failing checks included, so later tests get
        // the normal setting.
        const auto reset = qScopeGuard([] { config::setOverride(QStringLiteral("db.group-ms"), QString()); });
        // The full case stores exactly enough writes to fill a group; the others store three.
        const int count = then == QLatin1String("full") ? SqliteWorker::kGroupWrites : 3;
        for (int i = 0; i < count; ++i)
            QCOMPARE(wait(db->storeFetched({message(QStringLiteral("g%1").arg(i), QStringLiteral("2024-01-01"))}))
                         .first()
                         .row->id,
                     QStringLiteral("g%1").arg(i));
        // Filling the group commits it at once, with no further call needed.
        if (then == QLatin1String("full")) {
            QCOMPARE(onFile(), count);
            return;
        }
        // The program's own reads see the uncommitted rows.
        QCOMPARE(wait(db->emails(account, QStringLiteral("INBOX"))).size(), count);
        // In the age case the 300 ms may already have passed, so the file is not checked for zero
        // rows there.
        if (then != QLatin1String("age"))
            QCOMPARE(onFile(), 0);
        if (then == QLatin1String("write"))
            wait(db->markExtracted(QStringLiteral("g0")));
        else if (then == QLatin1String("commit"))
            wait(db->commitGrouped());
        else if (then == QLatin1String("close"))
            db.reset();
        // QTRY_COMPARE polls until the count matches or its time-out runs out, which covers the
        // 300 ms age case.
        QTRY_COMPARE(onFile(), count);
    }

    // A grouped write that fails halfway takes only itself back, whole (messages stored together
    // included): the group's other messages are kept.
    void failedGroupedWriteKeepsTheGroup()
    {
        // Any insert of an e-mail with id bad aborts.
        rawExec(path, "CREATE TRIGGER refuse BEFORE INSERT ON emails WHEN NEW.id = 'bad' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        // Three writes; the second holds g2 and bad, so it fails as a whole and g2 goes with it,
        // while g0, g1 and later g3 stay in the group.
        const QList<QStringList> writes{{"g0", "g1"}, {"g2", "bad"}, {"g3"}};
        for (const QStringList &ids : writes) {
            QList<EmailMessage> messages;
            for (const QString &id : ids)
                messages.append(message(id, QStringLiteral("2024-01-01")));
            try {
                QCOMPARE(wait(db->storeFetched(messages)).size(), ids.size());
                QVERIFY(!ids.contains(QStringLiteral("bad")));
            } catch (const DatabaseError &e) {
                QVERIFY(ids.contains(QStringLiteral("bad")));
                QVERIFY2(e.text().contains(QStringLiteral("refused")), qPrintable(e.text()));
            }
        }
        wait(db->commitGrouped());
        QCOMPARE(rawRows(path, QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM emails ORDER BY id)")),
                 QList<QStringList>({{"g0,g1,g3"}}));
    }

    // Mail bodies are private: the file and its WAL companions 0600 whatever the umask, the
    // folder made for them 0700; an existing loose file is tightened on open.
    void filesArePrivate()
    {
        // A write first, so the -wal and -shm companions exist to be checked.
        wait(db->upsertEmail(message(QStringLiteral("a"), QStringLiteral("2024-01-01"))));
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            QVERIFY2(QFile::exists(path + suffix), qPrintable(suffix));
            QCOMPARE(fileMode(path + suffix), 0600);
        }
        // The documents folder created for the database is owner-only.
        QCOMPARE(fileMode(platform->directories->documents), 0700);

        db.reset();
        // Loosens the file to 0644; the next open tightens it back to 0600.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
        db = wait(AppDb::open());
        QCOMPARE(fileMode(path), 0600);
        // A documents folder that was there already is the user's own and keeps its mode.
        const QString shared = platform->dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
        // The folder was made here with mode 0705 before the open; it keeps that mode while the
        // database file inside it is still 0600.
        wait(AppDb::openFile(shared + QStringLiteral("/morvell.db")));
        QCOMPARE(fileMode(shared), 0705);
        QCOMPARE(fileMode(shared + QStringLiteral("/morvell.db")), 0600);
    }
};

// Runs the test functions in declaration order under a QCoreApplication, with init before and
// cleanup after each.
QTEST_GUILESS_MAIN(TestAppDb)
#include "test_app_db.moc"
