// Managing tasks on the Tasks tab: the groups, hiding the done ones, changing, writing and
// dismissing tasks, picking several, the card's menu, and the keys for all of them.
#include "ui_fixture.h"

#include <QQmlEngine>

using namespace morvell;
using namespace morvell::testing;

namespace {

// Account under which showStored and doneMarks read the tasks back from the database.
const QString kAccount = QStringLiteral("gmailApi:me@x.com");

// Stores tasks for the fixture's account and shows them as a read of the database would.
// `days` per task: its due day from today, or none for an undated one; a "+" ending the
// description marks it done.
void showStored(UiFixture &ui, const QList<std::pair<QString, std::optional<int>>> &tasks)
{
    // Each task gets a distinct number from 1 upward in list order, so later entries are the newer
    // ones.
    qint64 n = 0;
    for (const auto &[description, days] : tasks) {
        Task t = task(++n, description);
        t.id.reset();
        // days is relative to today: -1 gives yesterday (Overdue), 0 today, 5 five days on
        // (Upcoming); an undated entry keeps whatever dueOn task() gave it.
        if (days)
            t.dueOn = QDate::currentDate().addDays(*days);
        // "done+" is stored as description "done" with done set.
        if (t.description.endsWith(QLatin1Char('+'))) {
            t.description.chop(1);
            t.done = true;
        }
        // Dated tasks carry fixed due words and undated ones none; the edit test checks these
        // words survive a change of day.
        t.dueDate = days ? QStringLiteral("the words") : QString();
        wait(ui.db->saveTask(t));
    }
    // The state gets exactly what a database read returns, so the screen shows the stored rows
    // without a sync.
    StateTestAccess::setTasks(*ui.state, wait(ui.db->tasks(kAccount)));
}

QAbstractItemModel *taskModel(UiFixture &ui)
{
    // The Tasks tab exposes its model as the "tasks" property, and the row helpers read that
    // model, not the list view's delegates.
    return ui.item(QStringLiteral("tasksTab"))->property("tasks").value<QAbstractItemModel *>();
}

// The rows top to bottom as "Section: description".
QStringList shownRows(UiFixture &ui)
{
    QAbstractItemModel *model = taskModel(ui);
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex at = model->index(row, 0);
        // SectionRole gives the group heading, so a row reads e.g. "Overdue: late".
        rows << at.data(TaskListModel::SectionRole).toString() + QStringLiteral(": ") +
                    at.data(Qt::DisplayRole).toString();
    }
    return rows;
}

QQuickItem *cardAt(UiFixture &ui, int row)
{
    QQuickItem *card = nullptr;
    // itemAtIndex gives null for a row without a delegate, which clickCard waits out.
    QMetaObject::invokeMethod(ui.item(QStringLiteral("taskList")), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, card),
                              Q_ARG(int, row));
    return card;
}

void clickCard(UiFixture &ui, int row, Qt::KeyboardModifiers modifiers = {}, Qt::MouseButton button = Qt::LeftButton)
{
    // Waits until the row's card exists before reading its position.
    QTRY_VERIFY(cardAt(ui, row));
    QQuickItem *card = cardAt(ui, row);
    // Clicks horizontally centred, 20 pixels below the card's top, mapped into scene coordinates.
    QTest::mouseClick(ui.view.get(), button, modifiers, card->mapToScene(QPointF(card->width() / 2, 20)).toPoint());
}

// The keyboard on the task list, at `row`.
void focusRow(UiFixture &ui, int row)
{
    ui.view->requestActivate();
    // Focus is forced only once the window is active, so the keys sent after this reach the list.
    QVERIFY(QTest::qWaitForWindowActive(ui.view.get()));
    QQuickItem *list = ui.item(QStringLiteral("taskList"));
    // Waits until the view's count matches the model so currentIndex is not set before the rows
    // exist.
    QTRY_COMPARE(list->property("count").toInt(), taskModel(ui)->rowCount());
    list->forceActiveFocus();
    list->setProperty("currentIndex", row);
}

bool opened(UiFixture &ui, const QString &name)
{
    QObject *popup = ui.object(name);
    // A popup that cannot be found counts as closed.
    return popup && popup->property("opened").toBool();
}

QStringList doneMarks(UiFixture &ui)
{
    // Reads the database, not the screen: each description gets "+" when done, e.g. "c+", and the
    // list is sorted so storage order does not matter.
    QStringList marks;
    for (const Task &t : wait(ui.db->tasks(kAccount)))
        marks << t.description + (t.done ? QStringLiteral("+") : QString());
    marks.sort();
    return marks;
}

} // namespace

// Each test builds its own fixture, signs in and stores its tasks through showStored, then drives
// the Tasks tab by mouse and keys and checks both shownRows and the database.
class TestTaskViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useMaterialStyle(); }

    // Overdue, Today, Upcoming, No date, Completed, each in its order; a search's answer has no
    // groups. "Hide completed" leaves the done ones out and is kept for the next start.
    void tasksAreGroupedByDueDay_data()
    {
        QTest::addColumn<QList<std::pair<QString, std::optional<int>>>>("tasks");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidingCompleted");
        using Row = std::pair<QString, std::optional<int>>;
        // The input is in mixed order; "done+" is due three days ago yet lands under Completed, so
        // being done outranks the due day.
        QTest::newRow("every group")
            << QList<Row>{{"later", 5}, {"undated", std::nullopt}, {"done+", -3}, {"due today", 0}, {"late", -1}}
            << QStringList{"Overdue: late", "Today: due today", "Upcoming: later", "No date: undated",
                           "Completed: done"}
            << QStringList{"Overdue: late", "Today: due today", "Upcoming: later", "No date: undated"};
        // "a" was stored after "b", so it is newer and shows first within Upcoming; a day ahead
        // counts as Upcoming, not Today.
        QTest::newRow("tomorrow is upcoming, newest first within a group")
            << QList<Row>{{"b", 1}, {"a", 1}, {"c", std::nullopt}}
            << QStringList{"Upcoming: a", "Upcoming: b", "No date: c"}
            << QStringList{"Upcoming: a", "Upcoming: b", "No date: c"};
        // "y" is newer and shows above "x"; with every task done, hiding completed leaves an empty
        // list.
        QTest::newRow("all done") << QList<Row>{{"x+", 0}, {"y+", std::nullopt}}
                                  << QStringList{"Completed: y", "Completed: x"} << QStringList{};
    }
    void tasksAreGroupedByDueDay()
    {
        using Row = std::pair<QString, std::optional<int>>;
        QFETCH(QList<Row>, tasks);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidingCompleted);
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        showStored(ui, tasks);
        QTRY_COMPARE(shownRows(ui), shown);
        // Grouped lists show section headings.
        QTRY_VERIFY(ui.shown(QStringLiteral("sectionHeading")));

        // Turning hiding on is stored in settings as "on", and turning it off again as "off".
        ui.click(QStringLiteral("hideCompleted"));
        QTRY_COMPARE(shownRows(ui), hidingCompleted);
        QVERIFY(ui.item(QStringLiteral("hideCompleted"))->property("checked").toBool());
        QCOMPARE(ui.platform.settings->value(QStringLiteral("hide_completed")).toString(), QStringLiteral("on"));
        // Only the all-done row ends with nothing shown, where the empty state must say so.
        if (hidingCompleted.isEmpty())
            QTRY_COMPARE(ui.item(QStringLiteral("tasksEmpty"))->property("title").toString(),
                         QStringLiteral("No open tasks"));
        ui.click(QStringLiteral("hideCompleted"));
        QTRY_COMPARE(shownRows(ui), shown);
        QCOMPARE(ui.platform.settings->value(QStringLiteral("hide_completed")).toString(), QStringLiteral("off"));
    }

    // A ticked task stays in its row while hidden ones go, until the pointer leaves.
    void tickedTaskLeavesWhenHidden()
    {
        UiFixture ui;
        // The setting is written before init so state reads it at start, as from an earlier run.
        ui.platform.settings->setValue(QStringLiteral("hide_completed"), QStringLiteral("on"));
        wait(ui.state->init());
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        // "old" is done, so it is hidden from the start.
        showStored(ui, {{"one", std::nullopt}, {"two", std::nullopt}, {"old+", std::nullopt}});
        // "two" is newer, so it is row 0 and gets the focus below.
        QTRY_COMPARE(shownRows(ui), QStringList({"No date: two", "No date: one"}));
        focusRow(ui, 0);
        // Space ticks the focused task.
        QTest::keyClick(ui.view.get(), Qt::Key_Space);
        ui.settle();
        // Just ticked, "two" stays in its row under Completed although done tasks are hidden.
        QTRY_COMPARE(shownRows(ui), QStringList({"Completed: two", "No date: one"}));
        // It goes later, so up to 5 seconds are allowed instead of the default wait.
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(ui), QStringList({"No date: one"}), 5000);
    }

    // A task's description and due day change in the dialog (F2, the menu, or the detail sheet);
    // the day is picked on the grid by keyboard; the due words stay as written.
    void editChangesDescriptionAndDay_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("dayKey");
        QTest::addColumn<int>("expectedDays"); // from the old day; 99: none
        // Right moves the picked day one day later.
        QTest::newRow("F2, a day later") << "F2" << int(Qt::Key_Right) << 1;
        // Down moves the picked day a week later.
        QTest::newRow("menu, a week later") << "menu" << int(Qt::Key_Down) << 7;
        // Delete clears the day; 99 stands for no day in the check below.
        QTest::newRow("F2, day cleared") << "F2" << int(Qt::Key_Delete) << 99;
    }
    void editChangesDescriptionAndDay()
    {
        QFETCH(QString, how);
        QFETCH(int, dayKey);
        QFETCH(int, expectedDays);
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        showStored(ui, {{"Send the report", 3}});
        focusRow(ui, 0);
        if (how == QLatin1String("F2")) {
            QTest::keyClick(ui.view.get(), Qt::Key_F2);
        } else {
            // A right click on the card opens its menu.
            clickCard(ui, 0, {}, Qt::RightButton);
            QTRY_VERIFY(opened(ui, QStringLiteral("cardMenu")));
            ui.click(QStringLiteral("menuEdit"));
        }
        QTRY_VERIFY(opened(ui, QStringLiteral("taskEditDialog")));
        QCOMPARE(ui.text(QStringLiteral("taskDescriptionField")), QStringLiteral("Send the report"));
        ui.type(QStringLiteral("taskDescriptionField"), QStringLiteral("Send the Q1 report"));
        // Focus on the day grid so the key goes to it.
        ui.item(QStringLiteral("duePicker"))->forceActiveFocus();
        QTest::keyClick(ui.view.get(), Qt::Key(dayKey));
        ui.click(QStringLiteral("saveTaskEdit"));
        QTRY_VERIFY(!ui.object(QStringLiteral("taskEditDialog"))->property("visible").toBool());
        ui.settle();

        // value(0) gives a default Task when nothing is stored, so a missing task fails the
        // description check.
        const Task stored = wait(ui.db->tasks(kAccount)).value(0);
        QCOMPARE(stored.description, QStringLiteral("Send the Q1 report"));
        // The task was stored due in 3 days, so Down expects 3 + 7 = 10 days from today and 99 an
        // empty date.
        QCOMPARE(stored.dueOn, expectedDays == 99 ? QDate() : QDate::currentDate().addDays(3 + expectedDays));
        // The due words showStored set stay as they were, whatever the new day.
        QCOMPARE(stored.dueDate, QStringLiteral("the words"));
        // Only the part after ": " is compared, since the group depends on the new day.
        QTRY_COMPARE(shownRows(ui).value(0).section(QStringLiteral(": "), 1), QStringLiteral("Send the Q1 report"));
    }

    // Ctrl+N (or the button) writes a task of no e-mail or of one picked from the inbox; an empty
    // description cannot be added.
    void newTaskIsAdded_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("of no e-mail, Ctrl+N") << false << true;
        QTest::newRow("of an e-mail, button") << true << false;
    }
    void newTaskIsAdded()
    {
        QFETCH(bool, linked);
        QFETCH(bool, byKey);
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        const EmailMessage mail = email(QStringLiteral("me@x.com:1"), QStringLiteral("Room booking"));
        wait(ui.db->upsertEmail(mail));
        // The e-mail is handed to state so the link picker can offer it.
        StateTestAccess::setEmails(*ui.state, {mail});
        if (byKey) {
            // Ctrl+N needs the window active to reach it.
            ui.view->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(ui.view.get()));
            QTest::keyClick(ui.view.get(), Qt::Key_N, Qt::ControlModifier);
        } else {
            ui.click(QStringLiteral("newTask"));
        }
        QTRY_VERIFY(opened(ui, QStringLiteral("taskEditDialog")));
        // Save is disabled while the description is empty.
        QVERIFY(!ui.item(QStringLiteral("saveTaskEdit"))->isEnabled());
        // The surrounding spaces are trimmed on save, as the stored description shows.
        ui.type(QStringLiteral("taskDescriptionField"), QStringLiteral("  Book the room  "));
        if (linked) {
            ui.click(QStringLiteral("linkEmail"));
            QTRY_VERIFY(ui.shown(QStringLiteral("linkedEmail")));
            // Picks the first e-mail offered, the one stored above.
            ui.item(QStringLiteral("linkedEmail"))->setProperty("currentIndex", 0);
        }
        ui.click(QStringLiteral("saveTaskEdit"));
        ui.settle();

        const QList<Task> stored = wait(ui.db->tasks(kAccount));
        // Exactly one task is stored, so the save did not write twice.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().description, QStringLiteral("Book the room"));
        if (linked)
            QCOMPARE(stored.first().emailId, mail.id);
        else
            QVERIFY(stored.first().emailId.startsWith(QStringLiteral("hand:")));
        QTRY_COMPARE(shownRows(ui), QStringList{QStringLiteral("No date: Book the room")});
    }

    // "not a task" takes the task off the list for good, by Delete or from the menu.
    void dismissTakesTheTaskAway_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Delete") << true;
        QTest::newRow("menu") << false;
    }
    void dismissTakesTheTaskAway()
    {
        QFETCH(bool, byKey);
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        showStored(ui, {{"keep", std::nullopt}, {"newsletter", std::nullopt}});
        // "newsletter" is newer, so it is row 0, the one dismissed.
        QTRY_COMPARE(shownRows(ui), QStringList({"No date: newsletter", "No date: keep"}));
        if (byKey) {
            focusRow(ui, 0);
            QTest::keyClick(ui.view.get(), Qt::Key_Delete);
        } else {
            clickCard(ui, 0, {}, Qt::RightButton);
            QTRY_VERIFY(opened(ui, QStringLiteral("cardMenu")));
            // The menu entry is found by its words "not a task".
            QVERIFY(ui.text(QStringLiteral("menuDismiss")).contains(QStringLiteral("not a task")));
            ui.click(QStringLiteral("menuDismiss"));
        }
        ui.settle();
        QTRY_COMPARE(shownRows(ui), QStringList({"No date: keep"}));
        // The database read no longer holds "newsletter" either, and "keep" is not marked done.
        QCOMPARE(doneMarks(ui), QStringList({"keep"}));
    }

    // Several tasks picked (Ctrl+click, Shift+arrows, Ctrl+A) are marked done together.
    void pickedTasksAreMarkedDone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("done");
        // Rows show newest first, d c b a, so Ctrl+clicking rows 0 and 1 picks d and c.
        QTest::newRow("Ctrl+click, button") << "click" << QStringList{"a", "c+", "b", "d+"};
        // Starting on row 1 (c), Shift+Down extends the pick to row 2 (b).
        QTest::newRow("Shift+Down, Ctrl+Enter") << "shift" << QStringList{"a", "b+", "c+", "d"};
        // Ctrl+A picks all four rows.
        QTest::newRow("Ctrl+A, Ctrl+Enter") << "all" << QStringList{"a+", "b+", "c+", "d+"};
    }
    void pickedTasksAreMarkedDone()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, done);
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        showStored(ui, {{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}, {"d", std::nullopt}});
        QTRY_COMPARE(taskModel(ui)->rowCount(), 4); // d, c, b, a
        if (how == QLatin1String("click")) {
            clickCard(ui, 0, Qt::ControlModifier);
            clickCard(ui, 1, Qt::ControlModifier);
            // Two Ctrl+clicks pick two cards and the bar counts them.
            QTRY_COMPARE(ui.text(QStringLiteral("selectionCount")), QStringLiteral("2 selected"));
            // The bar lays its new buttons out after the count: beside it, not on it.
            QTRY_VERIFY(ui.item(QStringLiteral("bulkDone"))->x() > ui.item(QStringLiteral("selectionCount"))->x());
            ui.click(QStringLiteral("bulkDone"));
        } else {
            focusRow(ui, how == QLatin1String("shift") ? 1 : 0);
            if (how == QLatin1String("shift"))
                QTest::keyClick(ui.view.get(), Qt::Key_Down, Qt::ShiftModifier);
            else
                QTest::keyClick(ui.view.get(), Qt::Key_A, Qt::ControlModifier);
            // Ctrl+Return marks every picked task done.
            QTest::keyClick(ui.view.get(), Qt::Key_Return, Qt::ControlModifier);
        }
        ui.settle();
        // Sorted to match the order doneMarks returns.
        done.sort();
        QTRY_COMPARE(doneMarks(ui), done);
        // Once marked, the pick is cleared and the count leaves.
        QVERIFY(!ui.shown(QStringLiteral("selectionCount")));
    }

    // The card's menu opens from the keyboard too, and every new key is in the overview.
    void menuAndShortcutsByKeyboard()
    {
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        showStored(ui, {{"a", std::nullopt}});
        focusRow(ui, 0);
        // The Menu key opens the card menu of the focused row.
        QTest::keyClick(ui.view.get(), Qt::Key_Menu);
        QTRY_VERIFY(opened(ui, QStringLiteral("cardMenu")));
        QTest::keyClick(ui.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!opened(ui, QStringLiteral("cardMenu")));

        QStringList keys;
        QQuickItem *list = ui.item(QStringLiteral("shortcutList"));
        QVERIFY(list);
        // Gathers the text of every item two levels under the shortcut list; items without text
        // add empty strings, which do not affect the checks.
        for (QQuickItem *row : list->childItems())
            for (QQuickItem *label : row->childItems())
                keys << label->property("text").toString();
        // Each listed key must appear as its own label text, exactly as written.
        for (const char *key : {"Ctrl+N", "F2", "Delete", "Ctrl+A", "Ctrl+Enter"})
            QVERIFY2(keys.contains(QLatin1String(key)), key);
    }
};

// QTEST_MAIN builds the application and runs the slots; the .moc include is needed for the
// Q_OBJECT class in this .cpp.
QTEST_MAIN(TestTaskViews)
#include "test_task_views.moc"
