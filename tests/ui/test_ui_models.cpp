// The list models follow the state's lists by key: inserts, removals, moves and changes, never a
// reset, checked by Qt's model tester.
#include "email_details.h"
#include "state/email_list_model.h"
#include "state/label_list_model.h"
#include "state/task_list_model.h"
#include "support/state_checks.h"
#include "ui_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace morvell;
using namespace morvell::testing;

namespace {

// Builds messages from space-separated keys. Only the first character of a key is its id, so "ab"
// and "a" both give id "a". The subject is "Subject " plus that id. A trailing * sets the helper's
// third argument, which marks the message extracted. For example, "a b* c" gives a, b and c, with
// only b marked. Runs of spaces are skipped, so "" gives an empty list.
QList<EmailMessage> emails(const QString &keys)
{
    QList<EmailMessage> out;
    for (const QString &key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out << email(key.left(1), QStringLiteral("Subject ") + key.left(1), key.endsWith(QLatin1Char('*')));
    return out;
}

// Tasks from "id:day" keys, newest id first as stored: day is a day of month in March 2026 or "-"
// for none; a trailing * marks a done task.
QList<Task> tasksFrom(const QString &keys)
{
    QList<Task> out;
    for (const QString &key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = key.split(QLatin1Char(':'));
        const bool done = key.endsWith(QLatin1Char('*'));
        // The id text serves as both the numeric id and the description, so
        // sortByDueOrdersOpenTasks can read the order back from descriptions. For example, "9:1*"
        // gives id 9, description "9", done, due 1 March 2026.
        Task t = task(parts[0].toLongLong(), parts[0], done);
        const QString day = QString(parts[1]).remove(QLatin1Char('*'));
        // With "-" the due day stays a null QDate, which the sort treats as undated.
        if (day != QLatin1String("-"))
            t.dueOn = QDate(2026, 3, day.toInt());
        out << t;
    }
    return out;
}

// Reads the role from column 0 of each row and joins the values with single spaces. An empty model
// gives "", so it compares equal to an empty key string.
QString keysOf(const QAbstractItemModel &model, int role)
{
    QStringList keys;
    for (int row = 0; row < model.rowCount(); ++row)
        keys << model.index(row, 0).data(role).toString();
    return keys.join(QLatin1Char(' '));
}

} // namespace

class TestUiModels : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> platform;
    // Shared rather than owned, because each AppState is built on the same handle.
    // sortChoiceFollowsTheState builds a second AppState over it.
    std::shared_ptr<AppDb> db;
    std::unique_ptr<AppState> state;

private Q_SLOTS:
    // Each test function gets a fresh platform, database file and state. The database file lives
    // in the fake platform's directory, so the platform has to exist first.
    void init()
    {
        platform = std::make_unique<FakePlatform>();
        db = wait(AppDb::openFile(platform->dir.filePath(QStringLiteral("m.db"))));
        state = std::make_unique<AppState>(db, std::make_shared<FakeExtractor>());
    }
    // Torn down in the reverse of init. The state releases its database before the database goes,
    // and the database goes before the platform that holds its directory.
    void cleanup()
    {
        state.reset();
        db.reset();
        platform.reset();
    }

    // The state's list holds no bodies: a sheet shows the header at once and reads the body and
    // HTML by id; a read for an e-mail the sheet has left is dropped.
    void emailDetailsReadTheBodyById()
    {
        // Gives the session an account, so accountLabel() has a value to stamp onto the stored
        // message.
        StateTestAccess::setAccount(*state, std::make_shared<Account>(MailProvider::gmailApi));
        EmailMessage a = email(QStringLiteral("a"), QStringLiteral("Subject a"));
        a.account = state->session()->accountLabel();
        a.html = QStringLiteral("<p>Hello <b>there</b></p>");
        wait(db->upsertEmail(a));
        wait(state->lists()->reload());
        // After a full reload, the list's copy carries a null body even though the stored row has
        // one.
        QVERIFY(state->lists()->emailFor(QStringLiteral("a"))->body.isNull());

        EmailDetails details;
        details.setLists(state->lists());
        // The header fields come from the list copy at once, so found() and subject() need no
        // waiting. The body and HTML arrive later, hence the QTRY checks.
        details.setEmailId(QStringLiteral("a"));
        QVERIFY(details.found());
        QCOMPARE(details.subject(), QStringLiteral("Subject a"));
        QTRY_COMPARE(details.body(), a.body);
        QVERIFY(details.hasHtml());
        // Cleaned off the window's thread, so it may come a moment after the body.
        QTRY_VERIFY(details.html().contains(QStringLiteral("there")));

        // Leaving, coming back and leaving again queues reads for "a" while the sheet ends on an
        // id that no list holds. Any of those reads that lands must be dropped.
        details.setEmailId(QStringLiteral("elsewhere"));
        details.setEmailId(QStringLiteral("a"));
        details.setEmailId(QStringLiteral("elsewhere"));
        QVERIFY(!details.found());
        wait(db->email(QStringLiteral("a"))); // the read above has come back by now
        // Delivers whatever result is pending. The sheet still showing nothing proves the stale
        // read for "a" was ignored.
        QCoreApplication::processEvents();
        QVERIFY(!details.found());
        QVERIFY(details.body().isEmpty());
    }

    // Keys are e-mail ids; a trailing * marks an extracted e-mail.
    void emailRowsFollowByKey_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // These four counts are numbers of signals, not rows. A contiguous run such as "a" to "a b
        // c d" is one insert of three rows, while "two apart removed" needs two removals because a
        // and c are not adjacent.
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        QTest::newRow("first e-mail") << ""
                                      << "a" << 1 << 0 << 0 << 0;
        QTest::newRow("newest on top") << "b c"
                                       << "a b c" << 1 << 0 << 0 << 0;
        QTest::newRow("one in the middle") << "a c"
                                           << "a b c" << 1 << 0 << 0 << 0;
        QTest::newRow("a run at the end") << "a"
                                          << "a b c d" << 1 << 0 << 0 << 0;
        QTest::newRow("extracted") << "a b c"
                                   << "a b* c" << 0 << 0 << 0 << 1;
        QTest::newRow("unchanged") << "a b c"
                                   << "a b c" << 0 << 0 << 0 << 0;
        QTest::newRow("label switch empties") << "a b c"
                                              << "" << 0 << 1 << 0 << 0;
        QTest::newRow("two apart removed") << "a b c d"
                                           << "b d" << 0 << 2 << 0 << 0;
        QTest::newRow("moved up") << "a b c"
                                  << "c a b" << 0 << 0 << 1 << 0;
        QTest::newRow("reversed") << "a b c d"
                                  << "d c b a" << 0 << 0 << 3 << 0;
        // Here e and f are inserted as two separate runs, and b and d are removed as two runs. c
        // is moved ahead of a, and c's extracted flag changing gives the one dataChanged.
        QTest::newRow("all at once") << "a b c d"
                                     << "e c* a f" << 2 << 2 << 1 << 1;
    }
    void emailRowsFollowByKey()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);
        EmailListModel model;
        // QtTest mode turns any broken model invariant, such as a bad index or a mismatched
        // begin/end signal, into a failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The before list is shown before the spies attach, so only the signals of the second show
        // are counted.
        model.show(emails(before), {}, std::nullopt);

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // Kept so each row's extracted flag can be checked against the message that produced it.
        const QList<EmailMessage> next = emails(after);
        model.show(next, {}, std::nullopt);

        // Stripping the extracted marks gives the bare id order the model should hold.
        QString expected = after;
        expected.remove(QLatin1Char('*'));
        QCOMPARE(keysOf(model, EmailListModel::EmailIdRole), expected);
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.index(row, 0).data(EmailListModel::ExtractedRole).toBool(), next[row].extracted);
        // A reset would pass the row checks above, so the lack of one is asserted on its own.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserts.size(), inserted);
        QCOMPARE(removals.size(), removed);
        QCOMPARE(moves.size(), moved);
        QCOMPARE(changes.size(), changed);
    }

    // One stored row brought into the lists (a synced or extracted message) reaches the model as
    // that one row: inserted where the list holds it, changed in place, or moved.
    void oneStoredRowFollows()
    {
        const auto account = std::make_shared<Account>(MailProvider::gmailApi, QStringLiteral("me@x.com"));
        // Builds a stored message dated at 09:00 UTC on the given March day. A later day is newer
        // and sorts higher, so b (day 2) and c (day 1) load as "b c".
        auto stored = [&](const QString &id, int day) {
            EmailMessage m = email(id, QStringLiteral("Subject ") + id);
            m.account = account->label();
            m.date = Timestamp(QDateTime(QDate(2026, 3, day), QTime(9, 0), Qt::UTC));
            return m;
        };
        for (const EmailMessage &m : {stored(QStringLiteral("b"), 2), stored(QStringLiteral("c"), 1)})
            wait(db->upsertEmail(m));
        MailLists &lists = *state->lists();
        lists.setAccount(account);
        wait(lists.reload());
        EmailListModel &model = *lists.emailModel();
        // The tester and spies attach after the full reload, so they see only the single-row
        // updates below.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        // a, dated the 3rd, is the newest, so reloading just that id inserts it at the top.
        wait(db->upsertEmail(stored(QStringLiteral("a"), 3)));
        wait(lists.reloadEmail(QStringLiteral("a")));
        QCOMPARE(keysOf(model, EmailListModel::EmailIdRole), QStringLiteral("a b c"));
        QCOMPARE(inserts.size(), 1);
        // Marking b extracted keeps its place, so the row is changed in place with one
        // dataChanged.
        wait(db->markExtracted(QStringLiteral("b")));
        wait(lists.reloadEmail(QStringLiteral("b")));
        QVERIFY(model.index(1, 0).data(EmailListModel::ExtractedRole).toBool());
        QCOMPARE(changes.size(), 1);
        // c, re-stored with the 4th as its date, becomes the newest and moves from the bottom to
        // the top.
        wait(db->upsertEmail(stored(QStringLiteral("c"), 4), true));
        wait(lists.reloadEmail(QStringLiteral("c")));
        QCOMPARE(keysOf(model, EmailListModel::EmailIdRole), QStringLiteral("c a b"));
        // The wipe clears the account's stored rows, but only the reloaded id is touched. a
        // leaves, while c and b stay in both the lists and the model, as the next line checks.
        wait(db->wipe(account->label()));
        wait(lists.reloadEmail(QStringLiteral("a")));
        QCOMPARE(keysOf(model, EmailListModel::EmailIdRole), QStringLiteral("c b"));
        QCOMPARE(keysOf(model, EmailListModel::EmailIdRole), ids(lists.emails()).join(QLatin1Char(' ')));
    }

    void taskRolesApplyThePresenceRule()
    {
        // The four fields cover the presence table tested in test_ui_text.cpp. "Friday" and " "
        // count as present, while "NULL" and a null string do not. A null description shows the
        // placeholder text.
        Task t = task(7, QString(), false, QStringLiteral("m9"));
        t.dueDate = QStringLiteral("Friday");
        t.projectName = QStringLiteral("NULL");
        t.assigner = QStringLiteral(" ");
        t.assignee = QString();
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.show({t}, false, {}, std::nullopt);
        const QModelIndex row = model.index(0, 0);
        QCOMPARE(row.data(TaskListModel::DescriptionRole).toString(), QStringLiteral("(no description)"));
        QCOMPARE(row.data(TaskListModel::HasDueDateRole).toBool(), true);
        QCOMPARE(row.data(TaskListModel::HasProjectNameRole).toBool(), false);
        QCOMPARE(row.data(TaskListModel::HasAssignerRole).toBool(), true);
        QCOMPARE(row.data(TaskListModel::HasAssigneeRole).toBool(), false);
        QCOMPARE(row.data(TaskListModel::EmailIdRole).toString(), QStringLiteral("m9"));
    }

    void tickedTaskMovesDown()
    {
        TaskListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Stored order is newest id first, so c sits on top before it is ticked.
        model.show({task(3, QStringLiteral("c")), task(2, QStringLiteral("b")), task(1, QStringLiteral("a"))}, false,
                   {}, std::nullopt);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // The database order after ticking "c": open tasks first, then done ones.
        model.show({task(2, QStringLiteral("b")), task(1, QStringLiteral("a")), task(3, QStringLiteral("c"), true)},
                   false, {}, std::nullopt);
        // Descriptions serve as keys here, since each task's description is unique.
        QCOMPARE(keysOf(model, TaskListModel::DescriptionRole), QStringLiteral("b a c"));
        QCOMPARE(model.index(2, 0).data(TaskListModel::DoneRole).toBool(), true);
        QCOMPARE(resets.size(), 0);
        // Moving c down and moving b and a up both give the same order, so the test accepts one or
        // more moves. The one dataChanged is for c's done flag.
        QVERIFY(moves.size() >= 1);
        QCOMPARE(changes.size(), 1);
    }

    // Open tasks by due day, undated ones after the dated ones, ties in stored order; done tasks
    // keep their places.
    void sortByDueOrdersOpenTasks_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("sorted");
        // Dated 2 (6th) and 4 (9th) come first by day, then the undated 5 and 3 in stored order.
        QTest::newRow("dated before undated") << "5:- 4:9 3:- 2:6"
                                              << "2 4 5 3";
        QTest::newRow("ties keep stored order") << "4:6 3:6 2:- 1:6"
                                                << "4 3 1 2";
        // The open tasks 3 and 2 are sorted, while the done 9, 8 and 7 keep their stored order,
        // even though 9 is due earliest.
        QTest::newRow("done stay last, unsorted") << "3:9 2:- 9:1* 8:-* 7:2*"
                                                  << "3 2 9 8 7";
        // 9 is done and holds the middle slot. The open tasks fill the other slots by day: 2 (6th)
        // first, then 3 (9th).
        QTest::newRow("done stay in their places") << "3:9 9:1* 2:6"
                                                   << "2 9 3";
        QTest::newRow("nothing dated") << "3:- 2:- 1:-"
                                       << "3 2 1";
        QTest::newRow("empty") << ""
                               << "";
    }
    void sortByDueOrdersOpenTasks()
    {
        QFETCH(QString, stored);
        QFETCH(QString, sorted);
        QStringList ids;
        // tasksFrom set each description to its id text, so the descriptions spell out the
        // resulting order.
        for (const Task &t : TaskListModel::sortedByDue(tasksFrom(stored)))
            ids << t.description;
        QCOMPARE(ids.join(QLatin1Char(' ')), sorted);
    }

    // The choice reorders the rows by moves (never a reset), survives a restart through the
    // settings store, and ticking a sorted row flips that row's task.
    void sortChoiceFollowsTheState()
    {
        TaskListModel &model = *state->lists()->taskModel();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // In their groups: Overdue (2, 1), No date (3), Completed (0); the choice orders within them.
        StateTestAccess::setTasks(*state, tasksFrom(QStringLiteral("3:- 2:9 1:6 0:1*")));
        // Within Overdue, the stored order puts 2 before 1. Sorting by due swaps them, since 1
        // falls on the 6th and 2 on the 9th.
        QCOMPARE(keysOf(model, TaskListModel::DescriptionRole), QStringLiteral("2 1 3 0"));

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        state->lists()->setSortByDue(true);
        QCOMPARE(keysOf(model, TaskListModel::DescriptionRole), QStringLiteral("1 2 3 0"));
        QCOMPARE(resets.size(), 0);
        // The choice is written to the fake settings store under this key.
        QCOMPARE(platform->settings->value(AppState::kTaskSortKey), QVariant(AppState::kTaskSortDue));

        // A second state, built after the write, reads the choice back during init().
        AppState restarted(db, std::make_shared<FakeExtractor>());
        wait(restarted.init());
        QVERIFY(restarted.lists()->sortByDue());

        // Row 0 of the sorted view is task "1", so the toggle reaches the task shown there, not
        // stored index 0 ("3"). The flip lands asynchronously, hence QTRY.
        model.toggleDone(0);
        QTRY_VERIFY(state->lists()->tasks()[2].done); // "1", third in the stored order
        QVERIFY(!state->lists()->tasks()[0].done && !state->lists()->tasks()[1].done);

        state->lists()->setSortByDue(false);
        // With 1 now done, it joins 0 under Completed in stored order (1 before 0). The open tasks
        // 2 and 3 keep their groups.
        QCOMPARE(keysOf(model, TaskListModel::DescriptionRole), QStringLiteral("2 3 1 0"));
        QCOMPARE(platform->settings->value(AppState::kTaskSortKey), QVariant(AppState::kTaskSortStored));

        // A settings store that refuses the write: the list still follows, the status says why.
        platform->settings->failWrites = true;
        state->lists()->startSetSortByDue(true);
        QCOMPARE(keysOf(model, TaskListModel::DescriptionRole), QStringLiteral("2 3 1 0"));
        // The status text carries the settings failure reported by the write.
        QCOMPARE(state->sync()->statusText(), QStringLiteral("Error: Exception: settings write failed"));
    }

    // The due chip's text, the overdue mark and how urgent the chip looks: the stored day when
    // known, else the words.
    void dueTextAndOverdue_data()
    {
        // A fixed today keeps every row independent of the clock. Days in 2026 show no year, while
        // 2025 and 2027 days show one.
        const QDate today(2026, 12, 15);
        QTest::addColumn<QString>("words");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("overdue");
        QTest::addColumn<int>("urgency");
        QTest::newRow("this year") << "Friday" << QDate(2026, 3, 6) << false << "Fri, Mar 6" << true
                                   << int(TaskListModel::Overdue);
        QTest::newRow("next year") << "Jan 4" << QDate(2027, 1, 4) << false << "Mon, Jan 4, 2027" << false
                                   << int(TaskListModel::Calm);
        QTest::newRow("last year") << "Dec 31" << QDate(2025, 12, 31) << false << "Wed, Dec 31, 2025" << true
                                   << int(TaskListModel::Overdue);
        QTest::newRow("today") << "today" << today << false << "Today" << false << int(TaskListModel::Soon);
        QTest::newRow("tomorrow") << "tomorrow" << today.addDays(1) << false << "Tomorrow" << false
                                  << int(TaskListModel::Soon);
        QTest::newRow("in two days") << "Thursday" << today.addDays(2) << false << "Thu, Dec 17" << false
                                     << int(TaskListModel::ThisWeek);
        QTest::newRow("in a week") << "next Tuesday" << today.addDays(7) << false << "Tue, Dec 22" << false
                                   << int(TaskListModel::ThisWeek);
        QTest::newRow("in four weeks") << "Jan 12" << today.addDays(28) << false << "Tue, Jan 12, 2027" << false
                                       << int(TaskListModel::Calm);
        // The stored day wins over the words: "today" stored with yesterday's date shows that date
        // and counts as overdue.
        QTest::newRow("yesterday") << "today" << today.addDays(-1) << false << "Mon, Dec 14" << true
                                   << int(TaskListModel::Overdue);
        // Being done drops both the overdue mark and the urgency, whatever the day.
        QTest::newRow("done is never overdue")
            << "Friday" << QDate(2026, 3, 6) << true << "Fri, Mar 6" << false << int(TaskListModel::Calm);
        QTest::newRow("done today") << "today" << today << true << "Today" << false << int(TaskListModel::Calm);
        // Only without a stored day are the words shown as they are.
        QTest::newRow("words only") << "after the launch" << QDate() << false << "after the launch" << false
                                    << int(TaskListModel::Calm);
    }
    void dueTextAndOverdue()
    {
        QFETCH(QString, words);
        QFETCH(QDate, day);
        QFETCH(bool, done);
        QFETCH(QString, text);
        QFETCH(bool, overdue);
        QFETCH(int, urgency);
        const QDate today(2026, 12, 15);
        Task t = task(1, QStringLiteral("Pay"), done);
        t.dueDate = words;
        t.dueOn = day;
        // today is passed in, so these static rules never read the system clock.
        QCOMPARE(TaskListModel::dueText(t, today), text);
        QCOMPARE(TaskListModel::isOverdue(t, today), overdue);
        QCOMPARE(int(TaskListModel::urgency(t, today)), urgency);
    }

    void labelSelectionChangesOnlyTwoRows()
    {
        LabelListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QList<MailLabel> labels = {MailLabel::inbox(),
                                         {QStringLiteral("SENT"), QStringLiteral("Sent")},
                                         {QStringLiteral("Label_1"), QStringLiteral("Receipts")}};
        model.show(labels, QStringLiteral("INBOX"));
        QCOMPARE(model.count(), 3);
        QCOMPARE(model.selectedName(), QStringLiteral("Inbox"));
        QCOMPARE(model.index(0, 0).data(LabelListModel::IsSelectedRole).toBool(), true);

        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy name(&model, &LabelListModel::selectedNameChanged);
        model.show(labels, QStringLiteral("Label_1"));
        // Moving the selection from INBOX to Label_1 touches exactly the old and new rows, not all
        // three. The name signal fires once.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(name.size(), 1);
        QCOMPARE(model.selectedName(), QStringLiteral("Receipts"));
        QCOMPARE(model.index(0, 0).data(LabelListModel::IsSelectedRole).toBool(), false);
        QCOMPARE(model.index(2, 0).data(LabelListModel::IsSelectedRole).toBool(), true);

        // A selected label that is not listed selects no row and has no name.
        model.show(labels, QStringLiteral("inbox"));
        QCOMPARE(model.selectedName(), QString());
        for (int row = 0; row < 3; ++row)
            QVERIFY(!model.index(row, 0).data(LabelListModel::IsSelectedRole).toBool());
    }
};

QTEST_MAIN(TestUiModels)
#include "test_ui_models.moc"
