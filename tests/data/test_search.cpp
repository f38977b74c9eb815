/*
 * Tests AppDb's full-text search over e-mails and tasks. A small fixture is written through
 * AppDb's own write calls, and the ids that searchEmails and searchTasks return for typed text are
 * checked, including text full of FTS5 query syntax. Further tests check body snippets, that the
 * two search indexes follow every write (a failed one included), that the index is built over a
 * file left by an older schema, and that the file can be reverted to version 3 and opened again.
 * rawColumn and rawExec reach past AppDb to the file through SQLite itself, to read the schema, to
 * damage the file, or to run FTS5's integrity check. init opens the database under a FakePlatform,
 * and cleanup releases the two in the opposite order.
 */
#include "data/app_db.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QHash>
#include <QTest>
#include <sqlite3.h>

using namespace morvell;
using morvell::testing::FakePlatform;
using morvell::testing::wait;

namespace {

// found() always searches this account, so rows stored under any other account, like the fixture's
// "elsewhere" message, must not appear in a result.
const QString kAccount = QStringLiteral("gmail:me@example.com");

// label and account default to INBOX and kAccount, so only the label and cross-account cases pass
// their own.
EmailMessage message(const QString &id, const QString &sender, const QString &subject, const QString &body,
                     const QString &date, const QString &label = QStringLiteral("INBOX"),
                     const QString &account = kAccount)
{
    EmailMessage m;
    m.id = id;
    m.account = account;
    m.sender = sender;
    m.subject = subject;
    m.body = body;
    m.label = label;
    m.date = Timestamp::parse(date);
    return m;
}

// isTask false makes a row that the extractor judged to hold no task, and searchTasks is expected
// to skip it.
Task task(const QString &emailId, const QString &description, const QString &project = QString(),
          const QString &assigner = QString(), bool isTask = true)
{
    Task t;
    t.emailId = emailId;
    t.account = kAccount;
    t.isTask = isTask;
    t.description = description;
    t.projectName = project;
    t.assigner = assigner;
    return t;
}

// A few e-mails and tasks, written through the program as a sync and the extractor write them.
QCoro::Task<> storeFixture(AppDb &db)
{
    // Each text is picked for a case below: accents and a sharp s for folding, operator words and
    // punctuation in the invoice body, and two standups that differ only in date.
    co_await db.upsertEmail(message(QStringLiteral("reunion"), QStringLiteral("Zoë Martin <zoe@example.com>"),
                                    QStringLiteral("Réunion budget"), QStringLiteral("Bitte bis Freitag. Viele Grüße"),
                                    QStringLiteral("2026-03-01T09:00:00.000Z")));
    co_await db.upsertEmail(message(
        QStringLiteral("invoice"), QStringLiteral("Bob Stone <bob@example.com>"), QStringLiteral("Invoice 42 (draft)"),
        QStringLiteral("Please check the figures - AND send them NEAR the end: \"quoted\" * stars"),
        QStringLiteral("2026-03-02T09:00:00.000Z")));
    co_await db.upsertEmail(message(QStringLiteral("report"), QStringLiteral("Carol"), QStringLiteral("Lunch"),
                                    QStringLiteral("Reviewing the report today; the invoice follows."),
                                    QStringLiteral("2026-03-03T09:00:00.000Z"), QStringLiteral("Work")));
    // Same subject and body as standup-new, a week older, so their order in a result can come only
    // from the date.
    co_await db.upsertEmail(message(QStringLiteral("standup-old"), QStringLiteral("Dan"), QStringLiteral("Standup"),
                                    QStringLiteral("Notes"), QStringLiteral("2026-02-01T09:00:00.000Z")));
    co_await db.upsertEmail(message(QStringLiteral("standup-new"), QStringLiteral("Dan"), QStringLiteral("Standup"),
                                    QStringLiteral("Notes"), QStringLiteral("2026-02-08T09:00:00.000Z")));
    // This one matches "réunion" too but is stored under another account, which a kAccount search
    // must leave out.
    co_await db.upsertEmail(message(QStringLiteral("elsewhere"), QStringLiteral("Zoë"), QStringLiteral("Réunion"),
                                    QStringLiteral("Another account"), QStringLiteral("2026-03-04T09:00:00.000Z"),
                                    QStringLiteral("INBOX"), QStringLiteral("zoho:other@example.com")));
    co_await db.saveTask(task(QStringLiteral("reunion"), QStringLiteral("Book the room"), QStringLiteral("Offsite"),
                              QStringLiteral("Zoë")));
    co_await db.saveTask(task(QStringLiteral("invoice"), QStringLiteral("Pay the bill"), QStringLiteral("Finance")));
    // A non-task row: "review" must not find it in a task search, though "Review" is in its
    // description.
    co_await db.saveTask(
        task(QStringLiteral("report"), QStringLiteral("Review the report"), QString(), QString(), false));
}

// The ids a search finds, e-mails as their ids and tasks as their e-mails' ids.
QStringList found(AppDb &db, const QString &text, bool tasks, const QString &label = QString())
{
    // For e-mails the ids are returned as searchEmails orders them, so the expected lists also
    // check the ranking.
    if (!tasks)
        return wait(db.searchEmails(kAccount, label, text));
    // searchTasks returns task row ids. They are mapped back to e-mail ids through the account's
    // task list, so expected values can be written as e-mail ids; an unknown id shows up as "?"
    // and fails the compare.
    QHash<qint64, QString> emailOf;
    for (const Task &t : wait(db.tasks(kAccount)))
        emailOf.insert(*t.id, t.emailId);
    QStringList ids;
    for (qint64 id : wait(db.searchTasks(kAccount, text)))
        ids << emailOf.value(id, QStringLiteral("?"));
    return ids;
}

// Runs one statement on a connection of its own and returns the first column of each row as text,
// with NULL as "NULL". A step that ends in an error adds an "error: " entry, so an empty list from
// a check means it passed. A statement that fails to prepare ends the test process through qFatal.
QStringList rawColumn(const QString &path, const QString &statement)
{
    sqlite3 *db = nullptr;
    // Opens read-write without the create flag, so the file must already exist, either made by
    // AppDb::open or written by rawExec.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, statement.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("%s", sqlite3_errmsg(db));
    QStringList values;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto *text = sqlite3_column_text(stmt, 0);
        values << (text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QStringLiteral("NULL"));
    }
    if (rc != SQLITE_DONE)
        values << QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values;
}

// Runs a whole script on its own connection. sqlite3_open creates a missing file, which is how a
// version-3 file is written from nothing; any error ends the process through qFatal.
void rawExec(const QString &path, const QString &statements)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    char *error = nullptr;
    if (sqlite3_exec(db, statements.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s", error);
    sqlite3_close(db);
}

// FTS5's own check of an index against the rows it was made from: an error when they differ.
void verifyIndexEqualsTables(const QString &path)
{
    // With rank 1, FTS5 compares each index with the rows of its content table instead of checking
    // the index alone, and a difference makes the step fail.
    for (const char *index : {"emails_search", "tasks_search"}) {
        const QStringList result = rawColumn(
            path, QStringLiteral("INSERT INTO %1 (%1, rank) VALUES ('integrity-check', 1)").arg(QLatin1String(index)));
        QVERIFY2(result.isEmpty(), qPrintable(result.join(u' ')));
    }
}

// The tables of a version-3 file with rows in them, as that program left it.
const char *const kVersion3File =
    "CREATE TABLE emails (id TEXT PRIMARY KEY, account TEXT NOT NULL, sender TEXT, subject TEXT, body TEXT, "
    "html TEXT, label TEXT NOT NULL DEFAULT 'INBOX', date TEXT NOT NULL, extracted INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, email_id TEXT NOT NULL, account TEXT NOT NULL, "
    "is_task INTEGER NOT NULL, description TEXT, project_name TEXT, assignee TEXT, assigner TEXT, due_date TEXT, "
    "done INTEGER NOT NULL DEFAULT 0, due_on TEXT, UNIQUE(email_id) ON CONFLICT REPLACE);"
    "CREATE TABLE mailbox_state (account TEXT NOT NULL, mailbox TEXT NOT NULL, uid_validity INTEGER NOT NULL, "
    "PRIMARY KEY(account, mailbox));"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
    "INSERT INTO emails (id, account, sender, subject, body, date, extracted) "
    "SELECT 'm' || i, 'gmail:me@example.com', 'Sender ' || i, 'Grüße ' || i, 'code' || i || ' common words', "
    "printf('2026-01-01T00:00:%02d.%03dZ', i / 1000, i % 1000), 1 FROM n;"
    "INSERT INTO tasks (email_id, account, is_task, description) "
    "SELECT 'm' || i, 'gmail:me@example.com', 1, 'Task ' || i FROM (SELECT value AS i FROM json_each('[5, 700]'));"
    "PRAGMA user_version = 3;";

} // namespace

// Each slot works on the database that init opens, and path names that file so the raw SQLite
// helpers can read or change it.
class TestSearch : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> platform;
    // Reset before a test deletes or reverts the file, and opened again afterwards.
    std::shared_ptr<AppDb> db;
    QString path;

private Q_SLOTS:
    void init()
    {
        platform = std::make_unique<FakePlatform>();
        db = wait(AppDb::open());
        // Expected to be the file AppDb::open uses under the platform's documents directory.
        path = platform->directories->documents + QStringLiteral("/morvell.db");
    }

    void cleanup()
    {
        // The database goes before the platform it was opened under.
        db.reset();
        platform.reset();
    }

    void findsWhatWasTyped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("tasks");
        QTest::addColumn<QStringList>("expected");
        const QStringList none;
        // Accents and case are folded on both sides, so "reunion" finds the subject "Réunion
        // budget".
        QTest::newRow("accent taken off") << "reunion" << false << QStringList{"reunion"};
        // ß folds to ss: "grusse" matches "Grüße", and the next row shows a typed ß in capitals
        // folds the same way.
        QTest::newRow("sharp s as ss") << "grusse" << false << QStringList{"reunion"};
        QTest::newRow("sharp s typed, capitals") << "GRÜßE" << false << QStringList{"reunion"};
        QTest::newRow("sender's address") << "zoe@example" << false << QStringList{"reunion"};
        // Only the last word is a prefix: "revi" matches "Reviewing", while "repo" in the row
        // after that must match a whole word and finds nothing.
        QTest::newRow("last word as a prefix") << "revi" << false << QStringList{"report"};
        QTest::newRow("two words, the last a prefix") << "report tod" << false << QStringList{"report"};
        QTest::newRow("only the last word is a prefix") << "repo today" << false << none;
        QTest::newRow("every word needed") << "report budget" << false << none;
        // invoice has the word in its subject and report only in its body, so invoice ranks first
        // although report is a day newer.
        QTest::newRow("subject before body, then newest") << "invoice" << false << QStringList{"invoice", "report"};
        QTest::newRow("equal matches newest first") << "standup" << false << QStringList{"standup-new", "standup-old"};
        QTest::newRow("unbalanced quote") << "\"quoted" << false << QStringList{"invoice"};
        QTest::newRow("star as text") << "* stars" << false << QStringList{"invoice"};
        QTest::newRow("minus as text") << "figures -" << false << QStringList{"invoice"};
        QTest::newRow("AND as a word") << "AND" << false << QStringList{"invoice"};
        // OR is only a word here: no message holds all of "lunch", "OR" and "budget", so nothing
        // is found, where an operator would have found two.
        QTest::newRow("OR is no operator") << "lunch OR budget" << false << none;
        // NOT is a word that no message holds, so nothing matches instead of invoice minus report.
        QTest::newRow("NOT is no operator") << "invoice NOT report" << false << none;
        QTest::newRow("NEAR group as text") << "NEAR(the end)" << false << QStringList{"invoice"};
        QTest::newRow("parentheses") << "(draft)" << false << QStringList{"invoice"};
        // Taken as the words "subject" and "lunch"; report has "Lunch" but not "subject", so
        // nothing is found.
        QTest::newRow("column filter as text") << "subject:lunch" << false << none;
        // ^ and + are dropped as punctuation, leaving "invoice" and "42", both in the invoice
        // subject.
        QTest::newRow("caret and plus") << "^invoice +42" << false << QStringList{"invoice"};
        // Punctuation alone leaves no word to look for, and the result is empty, as for empty
        // text.
        QTest::newRow("punctuation only") << "- * \" ( )" << false << none;
        QTest::newRow("empty") << "" << false << none;
        QTest::newRow("task by its description") << "room" << true << QStringList{"reunion"};
        // A task is also found by its e-mail's subject, accent included.
        QTest::newRow("task by its e-mail's subject") << "réunion" << true << QStringList{"reunion"};
        QTest::newRow("task by its e-mail's sender") << "bob" << true << QStringList{"invoice"};
        // "zoe" matches the assigner "Zoë" after folding, and "offsite" matches the project name.
        QTest::newRow("task by project and assigner") << "offsite zoe" << true << QStringList{"reunion"};
        QTest::newRow("no task in a non-task row") << "review" << true << none;
        QTest::newRow("task words as text") << "\"pay (bill" << true << QStringList{"invoice"};
    }

    // QTest runs init and cleanup around each data row, so the fixture is stored again for every
    // row.
    void findsWhatWasTyped()
    {
        QFETCH(QString, text);
        QFETCH(bool, tasks);
        QFETCH(QStringList, expected);
        wait(storeFixture(*db));
        QCOMPARE(found(*db, text, tasks), expected);
    }

    void searchesOneLabel()
    {
        wait(storeFixture(*db));
        // "invoice" is in the INBOX invoice message and in the body of report, labelled Work; each
        // label returns only its own.
        QCOMPARE(found(*db, QStringLiteral("invoice"), false, QStringLiteral("INBOX")), QStringList{"invoice"});
        QCOMPARE(found(*db, QStringLiteral("invoice"), false, QStringLiteral("Work")), QStringList{"report"});
    }

    // A snippet is the body's own text around the words found, with nothing put in: no mark of
    // FTS5's and no change to markup or to characters a mark could be made of. Only the ids asked
    // for get one.
    void snippetsAreTheBodysText_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("snippet");
        const QString filler = QStringLiteral("one two three four five six seven eight nine ten eleven twelve ");
        // With twelve filler words on each side, the snippet is a window of twelve words around
        // "deck", four before "the deck" and six after it, with an ellipsis (U+2026) at each cut
        // end.
        QTest::newRow("words around the match")
            << filler + QStringLiteral("the deck is ready ") + filler << "deck"
            << QStringLiteral("\u2026nine ten eleven twelve the deck is ready one two three four\u2026");
        // A body shorter than the window comes back whole, with no ellipsis and its markup
        // unescaped.
        QTest::newRow("markup stays as it is") << QStringLiteral("<b>Deck</b> & <script>alert(1)</script>") << "deck"
                                               << QStringLiteral("<b>Deck</b> & <script>alert(1)</script>");
        QTest::newRow("mark characters stay as they are")
            << QStringLiteral("\u0002deck\u0003 [deck] \uE000x\uE001") << "deck"
            << QStringLiteral("\u0002deck\u0003 [deck] \uE000x\uE001");
        QTest::newRow("query syntax as text")
            << QStringLiteral("pay the \"bill\" NEAR(now)") << "\"bill" << QStringLiteral("pay the \"bill\" NEAR(now)");
    }
    void snippetsAreTheBodysText()
    {
        QFETCH(QString, body);
        QFETCH(QString, text);
        QFETCH(QString, snippet);
        wait(db->upsertEmail(message(QStringLiteral("s1"), QStringLiteral("Ann"), QStringLiteral("Hello"), body,
                                     QStringLiteral("2026-03-05T09:00:00.000Z"))));
        wait(db->upsertEmail(message(QStringLiteral("s2"), QStringLiteral("Ann"), QStringLiteral("Hello"), body,
                                     QStringLiteral("2026-03-04T09:00:00.000Z"))));
        // Only s1 is asked for; s2 has the same matching body, and its absence from the keys shows
        // that snippets are limited to the ids passed.
        const QHash<QString, QString> snippets = wait(db->bodySnippets(text, {QStringLiteral("s1")}));
        QCOMPARE(snippets.keys(), QStringList{QStringLiteral("s1")});
        QCOMPARE(snippets.value(QStringLiteral("s1")), snippet);
    }

    // Rows written, changed and deleted after the index was made are found (or not) at once, and
    // the index stays equal to the tables by FTS5's own check.
    void indexFollowsWrites()
    {
        wait(storeFixture(*db));
        wait(db->upsertEmail(message(QStringLiteral("late"), QStringLiteral("Eve"), QStringLiteral("Kickoff"),
                                     QStringLiteral("Agenda attached"), QStringLiteral("2026-03-05T09:00:00.000Z"))));
        wait(db->saveTask(task(QStringLiteral("late"), QStringLiteral("Read the agenda"))));
        QCOMPARE(found(*db, QStringLiteral("kickoff"), false), QStringList{"late"});
        QCOMPARE(found(*db, QStringLiteral("agenda"), true), QStringList{"late"});

        // A task extracted again replaces the old row; ticking it changes nothing searched.
        wait(db->saveTask(task(QStringLiteral("late"), QStringLiteral("Print the slides"))));
        QVERIFY(found(*db, QStringLiteral("agenda"), true).isEmpty());
        QCOMPARE(found(*db, QStringLiteral("slides"), true), QStringList{"late"});
        // The task's row id comes from the search itself, and ticking it must leave it findable by
        // the same words.
        wait(db->setTaskDone(wait(db->searchTasks(kAccount, QStringLiteral("slides"))).first(), true));
        QCOMPARE(found(*db, QStringLiteral("slides"), true), QStringList{"late"});

        // Another message under a stored id replaces the row and drops its task.
        wait(db->upsertEmail(message(QStringLiteral("late"), QStringLiteral("Eve"), QStringLiteral("Retro"),
                                     QStringLiteral("Moved"), QStringLiteral("2026-03-06T09:00:00.000Z")),
                             true));
        QVERIFY(found(*db, QStringLiteral("kickoff"), false).isEmpty());
        QCOMPARE(found(*db, QStringLiteral("retro"), false), QStringList{"late"});
        QVERIFY(found(*db, QStringLiteral("slides"), true).isEmpty());

        // A task whose e-mail comes later is found by that e-mail's subject from then on.
        wait(db->saveTask(task(QStringLiteral("later"), QStringLiteral("Sign"))));
        QVERIFY(found(*db, QStringLiteral("contract"), true).isEmpty());
        wait(db->upsertEmail(message(QStringLiteral("later"), QStringLiteral("Fay"), QStringLiteral("Contract"),
                                     QStringLiteral("Sign it"), QStringLiteral("2026-03-07T09:00:00.000Z"))));
        QCOMPARE(found(*db, QStringLiteral("contract"), true), QStringList{"later"});

        // A write that fails part-way leaves the index as it leaves the tables.
        rawExec(path, QStringLiteral("CREATE TRIGGER no_delete BEFORE DELETE ON tasks "
                                     "BEGIN SELECT RAISE(ABORT, 'tasks locked'); END;"));
        // The trigger aborts the wipe's task deletes, so the wipe throws; the rows it had already
        // removed must come back, as the search for reunion and the integrity check show.
        QVERIFY_THROWS_EXCEPTION(std::exception, wait(db->wipe(kAccount)));
        // Dropped so the later wipe can run to its end.
        rawExec(path, QStringLiteral("DROP TRIGGER no_delete;"));
        QCOMPARE(found(*db, QStringLiteral("reunion"), false), QStringList{"reunion"});
        verifyIndexEqualsTables(path);

        // A new UIDVALIDITY drops the mailbox, a disconnect the account: their rows are gone.
        wait(db->setUidValidity(kAccount, QStringLiteral("Work"), 9, true));
        QVERIFY(found(*db, QStringLiteral("reviewing"), false).isEmpty());
        verifyIndexEqualsTables(path);
        wait(db->wipe(kAccount));
        QVERIFY(found(*db, QStringLiteral("reunion"), false).isEmpty());
        QVERIFY(found(*db, QStringLiteral("room"), true).isEmpty());
        verifyIndexEqualsTables(path);
        // Counts the task index's rows directly, so no leftover row for a removed task goes
        // unseen.
        QCOMPARE(rawColumn(path, QStringLiteral("SELECT COUNT(*) FROM tasks_search")), QStringList{"0"});
    }

    // Every way a file can come without a whole index: it is built over the stored rows, with
    // progress, and every row is then found.
    void buildsTheIndexOverStoredRows_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("version 3 file") << QString();
        // The file is opened once to bring it up to date, then loses a trigger it would have at
        // the current version.
        QTest::newRow("version 4 file without a trigger") << QStringLiteral("DROP TRIGGER tasks_search_update;");
        // Marked as version 3 again while most of the e-mail index's data is deleted, so the open
        // must rebuild an index that is only partly there.
        QTest::newRow("version 3 file with an old index")
            << QStringLiteral("PRAGMA user_version = 3; DELETE FROM emails_search_data WHERE id > 10;");
    }

    void buildsTheIndexOverStoredRows()
    {
        QFETCH(QString, damage);
        // Closed before the file and its WAL and shared-memory files are deleted, so the version-3
        // file starts from nothing.
        db.reset();
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        rawExec(path, QString::fromUtf8(kVersion3File));
        if (!damage.isEmpty()) {
            // The returned handle is dropped at once, so no AppDb has the file open while the
            // damage is written.
            wait(AppDb::open());
            rawExec(path, damage);
        }

        QList<std::pair<qint64, qint64>> reports;
        db = wait(AppDb::open([&](qint64 done, qint64 total) { reports.append({done, total}); }));
        QCOMPARE(rawColumn(path, QStringLiteral("PRAGMA user_version")),
                 QStringList{QString::number(AppDb::kSchemaVersion)});
        QVERIFY(!reports.isEmpty());
        // total is 1202: the 1200 e-mails of kVersion3File plus its two tasks, for m5 and m700;
        // the first report is at 0.
        QCOMPARE(reports.first(), std::make_pair(qint64(0), qint64(1202)));
        // done never goes back and total never changes between reports.
        for (qsizetype i = 1; i < reports.size(); ++i)
            QVERIFY(reports[i].first >= reports[i - 1].first && reports[i].second == 1202);

        // Every body holds "common", so all 1200 rows must be in the rebuilt index.
        QCOMPARE(wait(db->searchEmails(kAccount, QString(), QStringLiteral("common"))).size(), 1200);
        // "words" goes last because the last word is a prefix: "code1" must then match whole, so
        // m1 is found and not m10, m100 or m1200.
        for (int i : {1, 500, 501, 1200})
            QCOMPARE(found(*db, QStringLiteral("code%1 words").arg(i), false),
                     QStringList{QStringLiteral("m%1").arg(i)});
        // Subject "Grüße 700" belongs to m700 alone, and m700's task is found through that same
        // subject.
        QCOMPARE(found(*db, QStringLiteral("grusse 700"), false), QStringList{"m700"});
        QCOMPARE(found(*db, QStringLiteral("grusse 700"), true), QStringList{"m700"});
        verifyIndexEqualsTables(path);

        // Opened again, nothing is built.
        db.reset();
        reports.clear();
        db = wait(AppDb::open([&](qint64 done, qint64 total) { reports.append({done, total}); }));
        // A file whose index is already whole is opened without a progress report.
        QVERIFY(reports.isEmpty());
    }

    // The way back: a version-3 program finds exactly its own tables, and what it writes is found
    // once this program opens the file again.
    void downgradeAndBack()
    {
        wait(storeFixture(*db));
        const QString names = QStringLiteral("SELECT type || ' ' || name FROM sqlite_master ORDER BY name");
        db.reset();
        // Reverted while no AppDb has the file open.
        wait(AppDb::revertToVersion(path, 3));
        QCOMPARE(rawColumn(path, QStringLiteral("PRAGMA user_version")), QStringList{"3"});
        // The compare is exact, so no search table, trigger or other current-version object may be
        // left in the file.
        QCOMPARE(rawColumn(path, names),
                 QStringList({"table emails", "index emails_by_label", "table mailbox_state",
                              "index sqlite_autoindex_emails_1", "index sqlite_autoindex_mailbox_state_1",
                              "index sqlite_autoindex_tasks_1", "table sqlite_sequence", "table tasks"}));
        // Written straight to the file, as a version-3 program would write it, so this row was
        // never indexed by this program.
        rawExec(path, QStringLiteral("INSERT INTO emails (id, account, sender, subject, body, date) VALUES "
                                     "('old', '%1', 'Gus', 'Written by version 3', 'Hello', "
                                     "'2026-03-09T09:00:00.000Z');")
                          .arg(kAccount));

        db = wait(AppDb::open());
        QCOMPARE(rawColumn(path, QStringLiteral("PRAGMA user_version")),
                 QStringList{QString::number(AppDb::kSchemaVersion)});
        // The row written at version 3 is found after the open, so opening must index rows it
        // never saw written.
        QCOMPARE(found(*db, QStringLiteral("version"), false), QStringList{"old"});
        QCOMPARE(found(*db, QStringLiteral("reunion"), false), QStringList{"reunion"});
        QCOMPARE(found(*db, QStringLiteral("room"), true), QStringList{"reunion"});
    }
};

QTEST_GUILESS_MAIN(TestSearch)
#include "test_search.moc"
