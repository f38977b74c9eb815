/*
 * Tests that a user's edits to tasks, kept in a task_edits table apart from the task rows, outlive
 * a new model's extraction of the same e-mail. They also cover dismissed tasks, tasks written by
 * hand, the way from schema 7 back to 6, the command-line companion and wiping an account. Each
 * test gets a fresh FakePlatform and AppDb from init(). It drives AppDb through its asynchronous
 * calls, each awaited with wait(). The column() helper reads the SQLite file directly, so tables
 * that AppDb does not expose can be checked.
 */
#include "data/app_db.h"
#include "support/cli.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <sqlite3.h>

using namespace morvell;
using morvell::testing::CliRun;
using morvell::testing::FakePlatform;
using morvell::testing::runCli;
using morvell::testing::wait;

namespace {

const QString kAccount = QStringLiteral("gmail:a@x.com");

// Builds a stored e-mail for kAccount whose subject and body carry the id, for example "m1" gives
// "Subject m1" and "Body m1". The date is fixed, so no test depends on the clock.
EmailMessage message(const QString &id)
{
    EmailMessage m;
    m.id = id;
    m.account = kAccount;
    m.sender = QStringLiteral("Ann");
    m.subject = QStringLiteral("Subject ") + id;
    m.body = QStringLiteral("Body ") + id;
    m.date = Timestamp::parse(QStringLiteral("2024-03-04T10:00:00.000Z"));
    return m;
}

// What a model answered for `emailId`.
Task extracted(const QString &emailId, const QString &description, const QString &dueWords, const QDate &dueOn,
               bool isTask = true)
{
    Task t;
    t.emailId = emailId;
    t.account = kAccount;
    t.isTask = isTask;
    t.description = description;
    t.dueDate = dueWords;
    t.dueOn = dueOn;
    return t;
}

// Opens the database file read-only, outside AppDb, and returns the first column of each row as
// text. SQL NULL comes back as the string "NULL", and no rows give an empty list. An example
// result is {"2"} for a count.
QStringList column(const QString &path, const QString &statement)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, statement.toUtf8().constData(), -1, &stmt, nullptr);
    QStringList values;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto *text = sqlite3_column_text(stmt, 0);
        values << (text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QStringLiteral("NULL"));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values;
}

} // namespace

// The user's changes to tasks: stored apart from the rows, so that a model's new answer for the
// same e-mail keeps them.
class TestTaskEdits : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> platform;
    std::shared_ptr<AppDb> db;
    QString path;

    // Stores m1 with the model's first answer; returns its task's id.
    qint64 storeFirstAnswer()
    {
        wait(db->upsertEmail(message(QStringLiteral("m1"))));
        const bool saved = wait(db->saveExtraction(extracted(QStringLiteral("m1"), QStringLiteral("Send the report"),
                                                             QStringLiteral("Friday"), QDate(2024, 3, 8)),
                                                   message(QStringLiteral("m1"))));
        if (!saved)
            qFatal("the first answer was not stored");
        return *wait(db->taskForEmail(QStringLiteral("m1")))->id;
    }

    // A model change: every extraction again, here with the new model's answer for m1.
    Task reextract(const Task &answer)
    {
        wait(db->resetExtractions());
        if (!wait(db->saveExtraction(answer, message(answer.emailId))))
            qFatal("the new answer was not stored");
        return *wait(db->taskForEmail(answer.emailId));
    }

private Q_SLOTS:
    void init()
    {
        // The platform is made before AppDb::open() so that the database is created under the fake
        // platform's documents directory. That is the file `path` points at.
        platform = std::make_unique<FakePlatform>();
        db = wait(AppDb::open());
        path = platform->directories->documents + QStringLiteral("/morvell.db");
    }

    void cleanup()
    {
        // The database is released before the platform it was opened under.
        db.reset();
        platform.reset();
    }

    // Only what the user changed is theirs: the rest follows the new model. The due words stay
    // the model's, whatever day was picked.
    void editsOutliveReextraction_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QDate>("dueOn");
        QTest::addColumn<QString>("expectedDescription");
        QTest::addColumn<QDate>("expectedDueOn");

        // The first answer stored is "Send the report", due 8 March. The new model answers
        // "Report", due 15 March. A value passed to editTask that equals the model's own counts as
        // no change: in the "description" row the day stays 8 March, so the new model's 15 March
        // wins.
        const QString mine = QStringLiteral("Send the Q1 report to Bob");
        const QString newModel = QStringLiteral("Report");
        const QDate picked(2024, 3, 12);
        const QDate newModelDay(2024, 3, 15);
        QTest::newRow("description") << mine << QDate(2024, 3, 8) << mine << newModelDay;
        QTest::newRow("due day") << QStringLiteral("Send the report") << picked << newModel << picked;
        QTest::newRow("both") << mine << picked << mine << picked;
        // Clearing the day is itself a change. The null date survives even though the new model
        // gives 15 March.
        QTest::newRow("due day cleared") << QStringLiteral("Send the report") << QDate() << newModel << QDate();
    }

    void editsOutliveReextraction()
    {
        QFETCH(QString, description);
        QFETCH(QDate, dueOn);
        QFETCH(QString, expectedDescription);
        QFETCH(QDate, expectedDueOn);

        const qint64 id = storeFirstAnswer();
        // Passes the row's values. In the "due day" row the description is unchanged, so only the
        // day is recorded as the user's.
        wait(db->editTask(id, description, dueOn));
        const Task edited = *wait(db->taskForEmail(QStringLiteral("m1")));
        QCOMPARE(edited.description, description);
        QCOMPARE(edited.dueOn, dueOn);
        // Editing the day leaves the model's due words alone, so "Friday" can sit beside a picked
        // 12 March.
        QCOMPARE(edited.dueDate, QStringLiteral("Friday"));

        const Task again = reextract(extracted(QStringLiteral("m1"), QStringLiteral("Report"),
                                               QStringLiteral("next Friday"), QDate(2024, 3, 15)));
        QCOMPARE(again.description, expectedDescription);
        QCOMPARE(again.dueOn, expectedDueOn);
        QCOMPARE(again.dueDate, QStringLiteral("next Friday"));
        // Re-extraction updates the one task for m1 and adds no second row.
        QCOMPARE(wait(db->tasks(kAccount)).size(), 1);
    }

    // A dismissed task leaves the list, and no later answer for its e-mail brings it back; the
    // e-mail still counts as examined.
    void dismissedTaskStaysAway()
    {
        const qint64 id = storeFirstAnswer();
        wait(db->dismissTask(id));
        QVERIFY(wait(db->tasks(kAccount)).isEmpty());
        QVERIFY(wait(db->calendarTasks(kAccount)).isEmpty());

        // The new answer is a task (isTask defaults to true), yet the stored result is not one,
        // because of the dismissal.
        const Task again = reextract(extracted(QStringLiteral("m1"), QStringLiteral("Report"), QString(), QDate()));
        QVERIFY(!again.isTask);
        QVERIFY(wait(db->tasks(kAccount)).isEmpty());
        // The e-mail stays marked as extracted, so it is not queued for the model again.
        QVERIFY(wait(db->email(QStringLiteral("m1")))->extracted);
        QCOMPARE(wait(db->info()).openTasks, 0);
        // A task gone meanwhile is said so, not dismissed twice.
        QVERIFY_THROWS_EXCEPTION(Failure, wait(db->dismissTask(id)));
    }

    // A task written by hand, of an e-mail or of none, is listed, keeps its key and done mark
    // through a model change, and the model's answer for its e-mail does not replace it.
    void addedTaskStays_data()
    {
        QTest::addColumn<QString>("emailId");
        QTest::newRow("of an e-mail") << QStringLiteral("m2");
        QTest::newRow("of none") << QString();
    }

    void addedTaskStays()
    {
        QFETCH(QString, emailId);
        if (!emailId.isEmpty())
            wait(db->upsertEmail(message(emailId)));
        // With an empty emailId the task belongs to no e-mail and gets a key of its own, checked
        // below to start with "hand:".
        const Task added = wait(db->addTask(kAccount, emailId, QStringLiteral("Book the room"), QDate(2024, 3, 20)));
        QVERIFY(added.id);
        QVERIFY(!added.emailId.isEmpty());
        if (emailId.isEmpty())
            QVERIFY(added.emailId.startsWith(QStringLiteral("hand:")));
        else
            QCOMPARE(added.emailId, emailId);
        wait(db->setTaskDone(*added.id, true));

        // All extractions are reset, then only m2 gets a model answer. In the "of none" row
        // nothing is saved, and the hand task must still survive the reset.
        wait(db->resetExtractions());
        if (!emailId.isEmpty())
            QVERIFY(wait(db->saveExtraction(extracted(emailId, QStringLiteral("Something else"), QString(), QDate()),
                                            message(emailId))));
        const QList<Task> listed = wait(db->tasks(kAccount));
        // One task, not two: the model's "Something else" for m2 neither replaces nor joins the
        // hand-written task.
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first().emailId, added.emailId);
        QCOMPARE(listed.first().id, added.id);
        QCOMPARE(listed.first().description, QStringLiteral("Book the room"));
        QCOMPARE(listed.first().dueOn, QDate(2024, 3, 20));
        QVERIFY(listed.first().done);
        // The task app gets it too, under its own key.
        const QList<CalendarTask> forCalendar = wait(db->calendarTasks(kAccount));
        QCOMPARE(forCalendar.size(), 1);
        QCOMPARE(forCalendar.first().task.emailId, added.emailId);
    }

    // Schema 7 and its way back to 6: the record of the user's changes goes, the rows keep the
    // changes written into them; opened again the file is of this version.
    void versionSevenAndBack()
    {
        QCOMPARE(AppDb::kSchemaVersion, 7);
        const qint64 id = storeFirstAnswer();
        wait(db->editTask(id, QStringLiteral("Mine"), QDate(2024, 4, 1)));
        wait(db->addTask(kAccount, QString(), QStringLiteral("By hand"), QDate()));
        // Two rows: one for the edit of m1's task and one for the hand-written task.
        QCOMPARE(column(path, QStringLiteral("SELECT count(*) FROM task_edits")), QStringList{"2"});
        // The connection is closed before revertToVersion works on the file.
        db.reset();

        wait(AppDb::revertToVersion(path, 6));
        QCOMPARE(column(path, QStringLiteral("PRAGMA user_version")), QStringList{"6"});
        QCOMPARE(column(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'task_edits'")),
                 QStringList{"0"});
        // The edited description and the hand-written task survive in the rows themselves, ordered
        // by id.
        QCOMPARE(column(path, QStringLiteral("SELECT description FROM tasks ORDER BY id")),
                 QStringList({"Mine", "By hand"}));

        db = wait(AppDb::open());
        // Opening migrates the file back to version 7 with an empty task_edits, so the earlier
        // edits are not restored as records while both tasks stay listed.
        QCOMPARE(column(path, QStringLiteral("PRAGMA user_version")), QStringList{"7"});
        QCOMPARE(column(path, QStringLiteral("SELECT count(*) FROM task_edits")), QStringList{"0"});
        QCOMPARE(wait(db->tasks(kAccount)).size(), 2);
    }

    // The companion writes, changes and dismisses tasks as the window does.
    void taskChanges()
    {
        // Closes the test's own connection so that the companion process is the only user of the
        // file.
        db.reset();
        const QStringList store = {QStringLiteral("--db"), path, QStringLiteral("--account"), kAccount};
        CliRun run = runCli(QStringList{QStringLiteral("add-task")} + store +
                            QStringList{QStringLiteral("--description"), QStringLiteral("Water the plants")});
        QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
        QVERIFY2(run.out.contains("\"email_id\":\"hand:"), run.out.constData());
        // Takes the numeric id out of the companion's JSON output, for example "id":42 gives "42",
        // for use in the following commands.
        const QByteArray id =
            QRegularExpression(QStringLiteral("\"id\":(\\d+)")).match(QString::fromUtf8(run.out)).captured(1).toUtf8();
        QVERIFY(!id.isEmpty());

        run = runCli(QStringList{QStringLiteral("edit-task"), QString::fromUtf8(id)} + store +
                     QStringList{QStringLiteral("--due"), QStringLiteral("2026-12-24")});
        QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
        QVERIFY2(run.out.contains("\"due_on\":\"2026-12-24\""), run.out.constData());
        QVERIFY2(run.out.contains("Water the plants"), run.out.constData());

        run = runCli(QStringList{QStringLiteral("edit-task"), QString::fromUtf8(id)} + store +
                     QStringList{QStringLiteral("--due"), QStringLiteral("someday")});
        // A due value that is not a date must end with exit code 2.
        QCOMPARE(run.exitCode, 2);

        run = runCli(QStringList{QStringLiteral("dismiss-task"), QString::fromUtf8(id)} + store);
        QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
        run = runCli(QStringList{QStringLiteral("tasks")} + store);
        QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
        QVERIFY2(!run.out.contains("Water the plants"), run.out.constData());
        run = runCli(QStringList{QStringLiteral("dismiss-task"), QString::fromUtf8(id)} + store);
        // Dismissing the same task again must end with exit code 1.
        QCOMPARE(run.exitCode, 1);
    }

    // Disconnecting forgets the changes with the mail.
    void wipeForgetsEdits()
    {
        const qint64 id = storeFirstAnswer();
        wait(db->editTask(id, QStringLiteral("Mine"), QDate()));
        wait(db->addTask(kAccount, QString(), QStringLiteral("By hand"), QDate()));
        // Wiping the account must empty both tables, so no edit record is left behind for mail
        // that is gone.
        wait(db->wipe(kAccount));
        QCOMPARE(column(path, QStringLiteral("SELECT count(*) FROM task_edits")), QStringList{"0"});
        QCOMPARE(column(path, QStringLiteral("SELECT count(*) FROM tasks")), QStringList{"0"});
    }
};

QTEST_GUILESS_MAIN(TestTaskEdits)
#include "test_task_edits.moc"
