// The iCalendar export read back by libical, and the raw text as strict consumers see it.
#include "data/app_db.h"
#include "export/ical_export.h"
#include "state/app_state.h"
#include "support/calendar.h"
#include "support/cli.h"
#include "support/fake_platform.h"
#include "support/state_test_access.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <libical/ical.h>

using namespace morvell;
using morvell::testing::storedCalendar;
using morvell::testing::withoutStamps;

namespace {
const QString kKey = QStringLiteral("gmail:me@example.com");

// Every fixture e-mail gets the same body and the local date Thursday 2026-03-05 09:00, so due
// words such as "Friday" resolve to 2026-03-06.
EmailMessage email(const QString &id, const QString &sender, const QString &subject)
{
    EmailMessage e;
    e.id = id;
    e.account = kKey;
    e.sender = sender;
    e.subject = subject;
    e.body = QStringLiteral("Body");
    e.date = Timestamp(QDateTime(QDate(2026, 3, 5), QTime(9, 0))); // a Thursday, local time
    return e;
}

// The id is always 1, and store() clears it. due holds the free words and dueOn the stored day; an
// invalid QDate means no day is stored.
Task task(const QString &emailId, const QString &description, const QString &due, const QDate &dueOn, bool done = false)
{
    Task t;
    t.id = 1;
    t.emailId = emailId;
    t.account = kKey;
    t.isTask = true;
    t.description = description;
    t.dueDate = due;
    t.dueOn = dueOn;
    t.done = done;
    return t;
}

// Fields read back from one VTODO. due stays invalid unless the DUE property holds a date-only
// value.
struct Todo {
    QString uid, summary, description, status;
    QDate due;
};

// Parses the whole export and collects every VTODO in document order. Text that libical cannot
// parse yields an empty list, which fails the callers' size checks. Each string is copied into a
// QString before icalcomponent_free releases the tree.
QList<Todo> parse(const QByteArray &text)
{
    QList<Todo> todos;
    icalcomponent *calendar = icalparser_parse_string(text.constData());
    if (!calendar)
        return todos;
    for (icalcomponent *c = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT); c;
         c = icalcomponent_get_next_component(calendar, ICAL_VTODO_COMPONENT)) {
        Todo todo;
        todo.uid = QString::fromUtf8(icalcomponent_get_uid(c));
        todo.summary = QString::fromUtf8(icalcomponent_get_summary(c));
        todo.description = QString::fromUtf8(icalcomponent_get_description(c));
        todo.status = QString::fromUtf8(icalproperty_status_to_string(icalcomponent_get_status(c)));
        // Only a date-only DUE fills due, so an export that wrote a date-time would read back as
        // having no day.
        if (icalproperty *due = icalcomponent_get_first_property(c, ICAL_DUE_PROPERTY)) {
            const icaltimetype t = icalproperty_get_due(due);
            if (t.is_date)
                todo.due = QDate(t.year, t.month, t.day);
        }
        todos << todo;
    }
    icalcomponent_free(calendar);
    return todos;
}
// An unreadable file gives an empty byte array, so the comparison that follows fails instead of
// the test stopping.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestIcalExport : public QObject {
    Q_OBJECT

    QList<Task> tasks;
    QHash<QString, EmailMessage> emails;

    // Inserts the e-mails first and then the tasks. Each task is a copy with its fixture id
    // cleared, so the three tasks do not reach saveTask with the same id 1.
    void store(AppDb &db) const
    {
        for (const EmailMessage &e : emails)
            testing::wait(db.upsertEmail(e));
        for (Task t : tasks) {
            t.id.reset();
            testing::wait(db.saveTask(t));
        }
    }

private Q_SLOTS:
    // Task a's description holds a comma and a semicolon for the escaping check. Task b has a long
    // text with multi-byte characters to exercise folding, and no stored day. Task c has no
    // description and is done.
    void init()
    {
        emails.clear();
        for (const EmailMessage &e :
             {email(QStringLiteral("a"), QStringLiteral("Dana Whitfield <dana@example.com>"),
                    QStringLiteral("Q3 deck; review, please")),
              email(QStringLiteral("b"), QString::fromUtf8("Giulia Ferraresi <giulia@example.it>"),
                    QString::fromUtf8("Preventivo sito — lunedì")),
              email(QStringLiteral("c"), QStringLiteral("Payroll <payroll@example.com>"), QStringLiteral("Timesheet"))})
            emails.insert(e.id, e);
        const QString longText =
            QString::fromUtf8("Übersetze die Präsentation für das Kick-off-Meeting ins "
                              "Französische, Italienische und Japanische (日本語) — bitte bis Freitag");
        tasks = {task(QStringLiteral("a"), QStringLiteral("Finish the slides, then send; no later than Friday"),
                      QStringLiteral("Friday"), QDate(2026, 3, 6)),
                 task(QStringLiteral("b"), longText, QStringLiteral("whenever"), QDate()),
                 task(QStringLiteral("c"), QString(), QStringLiteral("2026-03-10"), QDate(2026, 3, 10), true)};
    }

    void roundTripsThroughLibical()
    {
        const QList<Todo> todos = parse(tasksToICalendar(tasks, emails));
        QCOMPARE(todos.size(), 3);
        QCOMPARE(todos[0].summary, tasks[0].description);
        QCOMPARE(todos[0].due, QDate(2026, 3, 6));
        QCOMPARE(todos[0].status, QStringLiteral("NEEDS-ACTION"));
        QCOMPARE(todos[0].description, QStringLiteral("From: Dana Whitfield <dana@example.com>\nSubject: Q3 deck; "
                                                      "review, please\nDue: Friday"));
        QCOMPARE(todos[1].summary, tasks[1].description);
        QVERIFY(!todos[1].due.isValid()); // no stored day, no DUE
        QVERIFY(todos[1].description.contains(QString::fromUtf8("Preventivo sito — lunedì")));
        QCOMPARE(todos[2].summary, QStringLiteral("Timesheet")); // no description: the subject
        QCOMPARE(todos[2].status, QStringLiteral("COMPLETED"));
        QCOMPARE(todos[2].due, QDate(2026, 3, 10));
    }

    // The tasks of a file older than the stored days have their words only: the day is counted
    // from the e-mail's, and without the e-mail there is none.
    void wordsWithoutAStoredDay()
    {
        // The second task names an e-mail that is not in the map, so no date exists to count
        // "Friday" from.
        const QList<Todo> todos = parse(tasksToICalendar(
            {task(QStringLiteral("a"), QStringLiteral("Send the deck"), QStringLiteral("Friday"), QDate()),
             task(QStringLiteral("gone"), QStringLiteral("Orphan"), QStringLiteral("Friday"), QDate())},
            emails));
        QCOMPARE(todos.size(), 2);
        // "Friday" counted from the Thursday 2026-03-05 e-mail gives 2026-03-06.
        QCOMPARE(todos[0].due, QDate(2026, 3, 6));
        QVERIFY(!todos[1].due.isValid());
    }

    // A field the screens hide (the text "null" in any case) is left out of the calendar too;
    // a text of spaces is given, as it is on the screens.
    void absentFieldsAreLeftOut_data()
    {
        // Each row sets a project name and due words on one task and gives the whole DESCRIPTION
        // expected back.
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("due");
        QTest::addColumn<QString>("description");
        const QString header =
            QStringLiteral("From: Dana Whitfield <dana@example.com>\nSubject: Q3 deck; review, please");
        QTest::newRow("null texts") << "null"
                                    << "NULL" << header;
        QTest::newRow("mixed case") << "Null"
                                    << "nULL" << header;
        QTest::newRow("given") << "Board"
                               << "Friday" << header + QStringLiteral("\nProject: Board\nDue: Friday");
        // libical drops the trailing spaces as it reads the line back.
        QTest::newRow("a space") << " "
                                 << "null" << header + QStringLiteral("\nProject:");
    }
    void absentFieldsAreLeftOut()
    {
        QFETCH(QString, project);
        QFETCH(QString, due);
        QFETCH(QString, description);
        // No stored day, so the due words can appear only in the description and no DUE is
        // written.
        Task t = task(QStringLiteral("a"), QStringLiteral("Send the deck"), due, QDate());
        t.projectName = project;
        const QList<Todo> todos = parse(tasksToICalendar({t}, emails));
        QCOMPARE(todos.size(), 1);
        QCOMPARE(todos[0].description, description);
    }

    void uidsAreStableAndDistinct()
    {
        const QList<Todo> first = parse(tasksToICalendar(tasks, emails));
        Task again = tasks[0];
        // again keeps the e-mail and the description but changes the row id and done, and the test
        // requires that the UID stays the same.
        again.id = 99; // re-extracted: a new row, the same task
        again.done = true;
        const QList<Todo> second = parse(tasksToICalendar({again}, emails));
        QCOMPARE(second[0].uid, first[0].uid);
        // Only the pairs of tasks that sit next to each other are compared.
        QVERIFY(first[0].uid != first[1].uid && first[1].uid != first[2].uid);
    }

    // Lines of at most 75 octets, folded between characters (never inside a UTF-8 sequence),
    // CRLF endings, and TEXT values with commas and semicolons escaped.
    void foldsAndEscapesForStrictReaders()
    {
        const QByteArray text = tasksToICalendar(tasks, emails);
        QVERIFY(text.startsWith("BEGIN:VCALENDAR\r\n"));
        QVERIFY(text.endsWith("END:VCALENDAR\r\n"));
        // After every CRLF is removed, no line feed may remain, so every line ends in CRLF.
        QVERIFY(!QByteArray(text).replace("\r\n", "").contains('\n'));
        const QByteArray &raw = text;
        // Splitting on the line feed leaves a carriage return on each line and an empty last piece
        // after the final CRLF.
        for (const QByteArray &line : raw.split('\n')) {
            const QByteArray content = line.endsWith('\r') ? line.chopped(1) : line;
            QVERIFY2(content.size() <= 75, content.constData());
            // A new decoder for each line, so one line's bytes cannot complete a UTF-8 sequence
            // begun on another line.
            QStringDecoder utf8(QStringDecoder::Utf8);
            const QString decoded = utf8(content);
            QVERIFY2(!utf8.hasError(), content.constData());
            Q_UNUSED(decoded);
        }
        // This SUMMARY line fits within 75 octets, so it is not folded and a plain contains finds
        // it.
        QVERIFY(raw.contains("SUMMARY:Finish the slides\\, then send\\; no later than Friday"));
    }

    // morvell_cli export writes what the function makes of the stored tasks of one account, into a
    // file only its owner may read, even where an older export was readable by all.
    void commandLineExport()
    {
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("t.db"));
        {
            auto db = testing::wait(AppDb::openFile(dbPath));
            store(*db);
            Task other = tasks[0];
            other.id.reset();
            other.emailId = QStringLiteral("elsewhere");
            other.account = QStringLiteral("outlook:bob@example.com");
            testing::wait(db->saveTask(other));
        }
        const QString ics = dir.filePath(QStringLiteral("tasks.ics"));
        const auto readableByAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                   QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        // An existing file that group and others can read must end up restricted to its owner
        // after the export.
        QVERIFY(testing::writeFile(ics, "older export", readableByAll));
        const testing::CliRun run = testing::runCli({QStringLiteral("export"), QStringLiteral("--db"), dbPath,
                                                     QStringLiteral("--account"), kKey, QStringLiteral("--ics"), ics});
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, 0);
        auto db = testing::wait(AppDb::openFile(dbPath));
        const QByteArray expected = storedCalendar(*db, kKey);
        // Exactly the three kKey tasks are expected; the other account's task is not counted.
        QCOMPARE(parse(expected).size(), 3);
        QCOMPARE(withoutStamps(readAll(ics)), expected);
        // The user bits follow the process running the test, so they are masked out; what remains
        // must be owner read and write only.
        QCOMPARE(QFile::permissions(ics) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The home screen's export: the current account's stored tasks, and the outcome on the
    // status line.
    void exportFromTheState_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("status");
        // Only "out" is created in the platform directory, so the "missing" folder makes the write
        // fail. Without an account, nothing can be exported.
        QTest::newRow("written") << true << "out/morvell-tasks.ics"
                                 << "Exported 3 tasks to ";
        QTest::newRow("folder missing") << true << "missing/morvell-tasks.ics"
                                        << "Error: Exception: cannot write ";
        QTest::newRow("no account") << false << "out/morvell-tasks.ics"
                                    << "Error: Exception: no account to export";
    }
    void exportFromTheState()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, file);
        QFETCH(QString, status);
        testing::FakePlatform platform;
        QVERIFY(QDir(platform.dir.path()).mkpath(QStringLiteral("out")));
        const QString path = platform.dir.filePath(file);
        auto db = testing::wait(AppDb::openFile(platform.dir.filePath(QStringLiteral("s.db"))));
        store(*db);
        // The state starts with no account, and one is set only for the signed-in rows.
        AppState state(db, std::make_shared<testing::FakeExtractor>());
        if (signedIn)
            StateTestAccess::setAccount(
                state, std::make_shared<Account>(MailProvider::gmail, QStringLiteral("me@example.com")));

        // The export finishes later; QTRY_VERIFY polls until a status is shown, and by then the
        // state must no longer be busy.
        state.startExportCalendar(QUrl::fromLocalFile(path));
        QTRY_VERIFY(state.sync()->hasStatus());
        QVERIFY2(state.sync()->statusText().startsWith(status), qPrintable(state.sync()->statusText()));
        QVERIFY(!state.sync()->busy());
        QFile written(path);
        // On a failing row, no file may be left behind at the path.
        if (!status.startsWith(QLatin1String("Exported"))) {
            QVERIFY(!written.exists());
            return;
        }
        // On success, the status ends with the path, and the file matches the calendar stored for
        // the session's account.
        QCOMPARE(state.sync()->statusText(), status + path);
        QCOMPARE(withoutStamps(readAll(path)), storedCalendar(*db, state.session()->accountLabel()));
    }
};

QTEST_GUILESS_MAIN(TestIcalExport)
#include "test_ical_export.moc"
