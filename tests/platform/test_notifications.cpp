#include "core/log.h"
#include "platform/dbus_notifier.h"
#include "support/notification_service.h"

#include <QTest>

using namespace morvell;
using morvell::testing::NotificationService;

// Desktop notifications through the freedesktop service on the test session bus.
class TestNotifications : public QObject {
    Q_OBJECT

    QStringList m_log;

private Q_SLOTS:
    void init()
    {
        m_log.clear();
        setLogSink([this](const QString &line) { m_log << line; });
    }

    void cleanup() { setLogSink({}); }

    // Notify carries the texts and one "Open" action; the action of our notification runs its
    // callback once, while actions of other notifications (another program's, or a click on
    // something else) run nothing.
    void notifyAndOpen()
    {
        NotificationService service;
        QCOMPARE(service.start(), QString());
        DBusNotifier notifier(QStringLiteral("Morvell Tasks"));
        QStringList opened;
        notifier.show({QStringLiteral("2 new tasks"), QStringLiteral("Send the report"), QStringLiteral("Open"), {}},
                      [&opened] { opened << QStringLiteral("first"); });
        notifier.show({QStringLiteral("1 new task"), QStringLiteral("Book the room"), QStringLiteral("Open"), {}},
                      [&opened] { opened << QStringLiteral("second"); });
        QTRY_COMPARE(service.calls.size(), 2);
        const NotificationService::Call first = service.calls[0];
        QCOMPARE(first.appName, QStringLiteral("Morvell Tasks"));
        QCOMPARE(first.summary, QStringLiteral("2 new tasks"));
        QCOMPARE(first.body, QStringLiteral("Send the report"));
        QCOMPARE(first.actions, (QStringList{QStringLiteral("open"), QStringLiteral("Open")}));

        service.invoke(first.id + 1000, QStringLiteral("open")); // not ours
        service.invoke(first.id, QStringLiteral("snooze"));      // not our action
        service.invoke(service.calls[1].id, QStringLiteral("open"));
        QTRY_COMPARE(opened, QStringList{QStringLiteral("second")});
        service.invoke(service.calls[1].id, QStringLiteral("open")); // taken already
        service.invoke(first.id, QStringLiteral("open"));
        QTRY_COMPARE(opened, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));

        // A dismissed notification's action is gone with it.
        notifier.show({QStringLiteral("1 new task"), QStringLiteral("Call back"), QStringLiteral("Open"), {}},
                      [&opened] { opened << QStringLiteral("dismissed"); });
        QTRY_COMPARE(service.calls.size(), 3);
        service.close(service.calls[2].id);
        service.invoke(service.calls[2].id, QStringLiteral("open"));
        notifier.show({QStringLiteral("1 new task"), QStringLiteral("Last"), QStringLiteral("Open"), {}},
                      [&opened] { opened << QStringLiteral("last"); });
        QTRY_COMPARE(service.calls.size(), 4);
        service.invoke(service.calls[3].id, QStringLiteral("open"));
        // Signals arrive in order: once the last one's action ran, the dismissed one's was seen.
        QTRY_COMPARE(opened.size(), 3);
        QCOMPARE(opened.last(), QStringLiteral("last"));
        QVERIFY(m_log.filter(QStringLiteral("[notify]")).isEmpty());
    }

    // A second action runs its own callback, and only one of the two ever runs.
    void secondAction_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("ran");
        QTest::newRow("second") << QStringLiteral("second") << QStringList{QStringLiteral("done")};
        QTest::newRow("first") << QStringLiteral("open") << QStringList{QStringLiteral("open")};
        QTest::newRow("click") << QStringLiteral("default") << QStringList{QStringLiteral("open")};
    }
    void secondAction()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, ran);
        NotificationService service;
        QCOMPARE(service.start(), QString());
        DBusNotifier notifier(QStringLiteral("Morvell Tasks"));
        QStringList taken;
        notifier.show(
            {QStringLiteral("Due today: Pay"), {}, QStringLiteral("Open"), QStringLiteral("Done")},
            [&taken] { taken << QStringLiteral("open"); }, [&taken] { taken << QStringLiteral("done"); });
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls[0].actions, (QStringList{QStringLiteral("open"), QStringLiteral("Open"),
                                                        QStringLiteral("second"), QStringLiteral("Done")}));
        service.invoke(service.calls[0].id, key);
        service.invoke(service.calls[0].id,
                       key == QLatin1String("second") ? QStringLiteral("open") : QStringLiteral("second"));
        // A marker shows that both invocations have been seen.
        bool marked = false;
        notifier.show({QStringLiteral("marker"), {}, QStringLiteral("Open"), {}}, [&marked] { marked = true; });
        QTRY_COMPARE(service.calls.size(), 2);
        service.invoke(service.calls[1].id, QStringLiteral("open"));
        QTRY_VERIFY(marked);
        QCOMPARE(taken, ran);
    }

    // A task's text comes from an e-mail: a service that reads markup in the body gets it escaped,
    // so a link or a style in the text shows as the characters it is; any other gets it as it is.
    void bodyIsNeverMarkup_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        const QStringList plain{QStringLiteral("actions"), QStringLiteral("body")};
        QTest::newRow("markup service")
            << (plain + QStringList{QStringLiteral("body-markup")})
            << "Pay &lt;b&gt;now&lt;/b&gt; &amp; &lt;a href=&quot;http://x&quot;&gt;here&lt;/a&gt;";
        QTest::newRow("plain service") << plain << "Pay <b>now</b> & <a href=\"http://x\">here</a>";
    }
    void bodyIsNeverMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        NotificationService service;
        service.capabilities = capabilities;
        QCOMPARE(service.start(), QString());
        DBusNotifier notifier(QStringLiteral("Morvell Tasks"));
        notifier.show({QStringLiteral("1 new task <i>"),
                       QStringLiteral("Pay <b>now</b> & <a href=\"http://x\">here</a>"),
                       QStringLiteral("Open"),
                       {}},
                      [] {});
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls[0].body, body);
        QCOMPARE(service.calls[0].summary, QStringLiteral("1 new task <i>")); // the summary is never markup
    }

    // With no service on the bus a notification is dropped with one log line, however many come;
    // a service that appears later gets the next one.
    void noServiceIsOneLogLine()
    {
        DBusNotifier notifier(QStringLiteral("Morvell Tasks"));
        notifier.show({QStringLiteral("1 new task"), QStringLiteral("A"), QStringLiteral("Open"), {}}, [] {});
        notifier.show({QStringLiteral("1 new task"), QStringLiteral("B"), QStringLiteral("Open"), {}}, [] {});
        QTRY_COMPARE(m_log.filter(QStringLiteral("[notify]")).size(), 1);
        QVERIFY2(m_log.filter(QStringLiteral("[notify]"))
                     .first()
                     .startsWith(QStringLiteral(
                         "[notify] no desktop notifications: org.freedesktop.DBus.Error.ServiceUnknown")),
                 qPrintable(m_log.join(QLatin1Char('\n'))));

        NotificationService service;
        QCOMPARE(service.start(), QString());
        bool opened = false;
        notifier.show({QStringLiteral("1 new task"), QStringLiteral("C"), QStringLiteral("Open"), {}},
                      [&opened] { opened = true; });
        QTRY_COMPARE(service.calls.size(), 1);
        service.invoke(service.calls[0].id, QStringLiteral("open"));
        // The action comes after both failed replies on the same connection.
        QTRY_VERIFY(opened);
        QCOMPARE(m_log.filter(QStringLiteral("[notify]")).size(), 1);
    }

    // The in-memory form keeps the notification and runs its action once.
    void memoryNotifier()
    {
        MemoryNotifier notifier;
        int opened = 0;
        notifier.show({QStringLiteral("2 new tasks"), QStringLiteral("Send the report"), QStringLiteral("Open"), {}},
                      [&opened] { ++opened; });
        QCOMPARE(notifier.shown.size(), 1);
        QCOMPARE(notifier.shown[0].notification.summary, QStringLiteral("2 new tasks"));
        notifier.invoke(0);
        notifier.invoke(0);
        QCOMPARE(opened, 1);
    }
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "test_notifications.moc"
