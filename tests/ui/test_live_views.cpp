// What the screens show of live mail: the account line's freshness, a notification's "Open",
// and the settings for the resync timer and the notifications.
#include "ui_fixture.h"

#include <QSignalSpy>

using namespace morvell;
using namespace morvell::testing;

class TestLiveViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useMaterialStyle(); }

    // The account line adds when the list was last brought up to date.
    void accountLineSaysWhenTheListWasUpdated()
    {
        UiFixture ui;
        ui.connectGmail();
        QTRY_COMPARE(ui.text(QStringLiteral("accountLine")), QStringLiteral("me@x.com"));
        Q_EMIT ui.state->sync()->syncSucceeded();
        QTRY_COMPARE(ui.text(QStringLiteral("accountLine")), QStringLiteral("me@x.com \u00b7 updated just now"));
    }

    // "Open" on a notification shows the Tasks tab with that task's detail, wherever the user was.
    void openFromANotificationShowsTheTask()
    {
        UiFixture ui;
        ui.connectGmail();
        StateTestAccess::setTasks(*ui.state,
                                  {task(1, QStringLiteral("Send the slides")), task(2, QStringLiteral("Book the room")),
                                   task(3, QStringLiteral("Call the bank"))});
        ui.click(QStringLiteral("inboxDestination"));
        QTRY_VERIFY(ui.shown(QStringLiteral("inboxTab")));
        Q_EMIT ui.state->live()->taskOpenRequested(QStringLiteral("m2"));
        QTRY_VERIFY(ui.shown(QStringLiteral("tasksTab")));
        QTRY_VERIFY(ui.object(QStringLiteral("taskDetail"))->property("opened").toBool());
        QCOMPARE(ui.text(QStringLiteral("detailTitle")), QStringLiteral("Book the room"));
    }

    // The settings choose the resync interval and turn the notifications off; both are kept.
    void settingsChooseTheIntervalAndTheNotifications()
    {
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("syncWindowAction")));
        ui.click(QStringLiteral("syncWindowAction"));
        QTRY_VERIFY(ui.object(QStringLiteral("settingsDialog"))->property("opened").toBool());
        QVERIFY(ui.item(QStringLiteral("poll15"))->property("selected").toBool());
        ui.click(QStringLiteral("poll60"));
        QTRY_COMPARE(ui.state->live()->pollMinutes(), 60);
        QVERIFY(ui.item(QStringLiteral("poll60"))->property("selected").toBool());
        ui.click(QStringLiteral("notifySwitch"));
        QTRY_VERIFY(!ui.state->live()->notifications());
        QCOMPARE(ui.platform.settings->values.value(keys::kLivePollMinutes).toInt(), 60);
        QCOMPARE(ui.platform.settings->values.value(keys::kLiveNotifications).toString(), QStringLiteral("off"));
        QVERIFY(!ui.item(QStringLiteral("notifyTextSwitch"))->isEnabled());
    }

    // For lock screens a notification can leave the task's text out and only count.
    void notificationsCanLeaveTheTextOut()
    {
        UiFixture ui;
        ui.connectGmail();
        const QList<Task> found{task(1, QStringLiteral("Send the salary figures")), task(2, QStringLiteral("Call"))};
        StateTestAccess::announce(*ui.state, found);
        QCOMPARE(ui.platform.notifier->shown.size(), 1);
        QCOMPARE(ui.platform.notifier->shown[0].notification.body, QStringLiteral("Send the salary figures"));

        ui.click(QStringLiteral("syncWindowAction"));
        QTRY_VERIFY(ui.object(QStringLiteral("settingsDialog"))->property("opened").toBool());
        QVERIFY(ui.item(QStringLiteral("notifyTextSwitch"))->property("checked").toBool());
        ui.click(QStringLiteral("notifyTextSwitch"));
        QTRY_VERIFY(!ui.state->live()->notificationText());
        QCOMPARE(ui.platform.settings->values.value(keys::kLiveNotificationText).toString(), QStringLiteral("off"));
        StateTestAccess::announce(*ui.state, found);
        QCOMPARE(ui.platform.notifier->shown.size(), 2);
        QCOMPARE(ui.platform.notifier->shown[1].notification.summary, QStringLiteral("2 new tasks"));
        QCOMPARE(ui.platform.notifier->shown[1].notification.body, QString());
    }
};

QTEST_MAIN(TestLiveViews)
#include "test_live_views.moc"
