// What the screens show of the task app: its settings section (the form, its errors, the
// reminders) and its part of the account line.
#include "ui_fixture.h"

using namespace morvell;
using namespace morvell::testing;

class TestTaskAppViews : public QObject {
    Q_OBJECT

    static void openSettings(UiFixture &ui)
    {
        QTRY_VERIFY(ui.shown(QStringLiteral("syncWindowAction")));
        ui.click(QStringLiteral("syncWindowAction"));
        QTRY_VERIFY(ui.object(QStringLiteral("settingsDialog"))->property("opened").toBool());
    }

private Q_SLOTS:
    void initTestCase() { useMaterialStyle(); }

    // "Test" asks for every field; what cannot work is told in the section, nothing is stored.
    void formTellsWhatCannotWork_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing listens") << QStringLiteral("http://127.0.0.1:9/") << QStringLiteral("refused");
        QTest::newRow("plain http to another computer")
            << QStringLiteral("http://example.com/dav/") << QStringLiteral("plain http");
    }

    void formTellsWhatCannotWork()
    {
        QFETCH(QString, address);
        QFETCH(QString, error);
        UiFixture ui({1000, 1600});
        ui.connectGmail();
        openSettings(ui);
        QVERIFY(!ui.item(QStringLiteral("caldavTest"))->isEnabled());
        QVERIFY(!ui.shown(QStringLiteral("caldavDisconnect")));
        ui.type(QStringLiteral("caldavServer"), address);
        ui.type(QStringLiteral("caldavUser"), QStringLiteral("alice"));
        QVERIFY(!ui.item(QStringLiteral("caldavTest"))->isEnabled());
        ui.type(QStringLiteral("caldavPassword"), QStringLiteral("wonderland"));
        QTRY_VERIFY(ui.item(QStringLiteral("caldavTest"))->isEnabled());
        ui.click(QStringLiteral("caldavTest"));
        QTRY_VERIFY(ui.shown(QStringLiteral("caldavSetupError")));
        QVERIFY2(ui.text(QStringLiteral("caldavSetupError")).contains(error, Qt::CaseInsensitive),
                 qPrintable(ui.text(QStringLiteral("caldavSetupError"))));
        ui.settle();
        QVERIFY(!ui.state->taskApp()->configured());
        QVERIFY(ui.platform.secureStore->values.isEmpty());
    }

    // The account line adds the task app's state: a pass under way, then its failure.
    void accountLineShowsTheTaskApp()
    {
        UiFixture ui;
        ui.platform.settings->setValue(TaskApp::kServerKey, QStringLiteral("http://127.0.0.1:9/"));
        ui.platform.settings->setValue(TaskApp::kUserKey, QStringLiteral("alice"));
        ui.platform.settings->setValue(TaskApp::kCollectionKey, QStringLiteral("http://127.0.0.1:9/tasks/"));
        ui.state->taskApp()->restoreSettings(*ui.platform.settings);
        ui.state->taskApp()->setPause(std::chrono::milliseconds(0));
        ui.connectGmail();
        // No password in the secure store: nothing to try until the user gives one.
        QTRY_COMPARE(ui.state->taskApp()->phase(), TaskApp::Phase::Refused);
        QTRY_COMPARE(ui.text(QStringLiteral("accountLine")),
                     QStringLiteral("me@x.com \u00b7 Task app: the task app's password is missing; connect it again"));
        openSettings(ui);
        QVERIFY(ui.shown(QStringLiteral("caldavDisconnect")));
        QVERIFY(ui.text(QStringLiteral("taskAppStatus")).contains(QLatin1String("password is missing")));
    }

    // Reminders are on at 09:00 until the user changes them; both are kept.
    void reminderSettings()
    {
        UiFixture ui({1000, 1600});
        ui.connectGmail();
        openSettings(ui);
        QVERIFY(ui.item(QStringLiteral("remindersSwitch"))->property("checked").toBool());
        QCOMPARE(ui.item(QStringLiteral("reminderHour"))->property("value").toInt(), 9);
        // As the arrow does: one up, told as the user's change.
        QQuickItem *hour = ui.item(QStringLiteral("reminderHour"));
        QMetaObject::invokeMethod(hour, "increase");
        QMetaObject::invokeMethod(hour, "valueModified");
        QTRY_COMPARE(ui.state->reminders()->hour(), 10);
        ui.click(QStringLiteral("remindersSwitch"));
        QTRY_VERIFY(!ui.state->reminders()->enabled());
        QCOMPARE(ui.platform.settings->values.value(Reminders::kHourKey).toInt(), 10);
        QCOMPARE(ui.platform.settings->values.value(Reminders::kEnabledKey).toString(), QStringLiteral("off"));
        QVERIFY(!ui.item(QStringLiteral("reminderHour"))->isEnabled());
    }
};

QTEST_MAIN(TestTaskAppViews)
#include "test_task_app_views.moc"
