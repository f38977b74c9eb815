// The task app account in the window: its setup from a server root or a task list's address,
// the passes its triggers run, what the lists and the account line show, and its disconnect,
// against real Radicale and Xandikos with the password in the test session's Secret Service.
#include "calendar/caldav_server.h"
#include "core/errors.h"
#include "export/ical_parts.h"
#include "platform/desktop_services.h"
#include "support/fake_platform.h"
#include "support/state_test_access.h"
#include "support/wait.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace morvell;
using morvell::testing::CaldavServer;
using morvell::testing::wait;

namespace {

enum class Address { root, rootCreate, collection, eventCalendar, wrongPassword, notDav };

} // namespace

class TestTaskApp : public QObject {
    Q_OBJECT

    morvell::testing::FakePlatform m_platform;
    CaldavServer m_radicale;
    CaldavServer m_xandikos;
    QTemporaryDir m_dir;
    std::shared_ptr<AppDb> m_db;
    std::unique_ptr<AppState> m_state;
    int m_cases = 0;
    int m_lists = 0;
    const std::shared_ptr<Account> m_account =
        std::make_shared<Account>(MailProvider::gmail, QStringLiteral("me@example.com"));

    CaldavServer &server(const QString &name) { return name == m_xandikos.name() ? m_xandikos : m_radicale; }
    TaskApp &app() const { return *m_state->taskApp(); }

    // A window over a fresh database with two listed tasks, showing the mail account.
    void openWindow()
    {
        m_state.reset();
        m_db = wait(AppDb::openFile(m_dir.filePath(QStringLiteral("case%1.db").arg(++m_cases))));
        for (const auto &[id, description] : {std::pair{"m1", "Send the report"}, std::pair{"m2", "Book the room"}}) {
            EmailMessage e;
            e.id = QString::fromLatin1(id);
            e.account = m_account->label();
            e.sender = QStringLiteral("Ann <ann@example.com>");
            e.subject = QString::fromLatin1(description);
            e.date = Timestamp(QDateTime(QDate(2026, 12, 14), QTime(9, 0)));
            wait(m_db->upsertEmail(e));
            Task t;
            t.emailId = e.id;
            t.account = e.account;
            t.isTask = true;
            t.description = e.subject;
            wait(m_db->saveTask(t));
        }
        m_state = std::make_unique<AppState>(m_db, std::make_shared<morvell::testing::FakeExtractor>());
        wait(m_state->init());
        app().setPause(std::chrono::milliseconds(0));
        StateTestAccess::setAccount(*m_state, m_account);
        wait(m_state->lists()->reload());
    }

    // Waits for the pass a trigger started (or the one running) to end.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!app().pending(), 20000); }

    // A list of its own on `on`, made by another client; `events`: for events only.
    QString makeList(CaldavServer &on, bool events = false)
    {
        const QString url = on.base() + QStringLiteral("list%1/").arg(++m_lists);
        const QByteArray body = QByteArrayLiteral("<?xml version=\"1.0\"?><c:mkcalendar xmlns:d=\"DAV:\" "
                                                  "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set><d:prop>"
                                                  "<d:displayname>Errands</d:displayname>"
                                                  "<c:supported-calendar-component-set><c:comp name=\"") +
                                (events ? "VEVENT" : "VTODO") +
                                "\"/></c:supported-calendar-component-set></d:prop></d:set></c:mkcalendar>";
        const int status = on.send("MKCALENDAR", url, body, {{"Content-Type", "application/xml"}}).status;
        return status / 100 == 2 ? url : QString();
    }

    QString rootOf(CaldavServer &on) const { return QUrl(on.base()).resolved(QUrl(QStringLiteral("/"))).toString(); }

    QString todoUrl(const QString &emailId) const
    {
        return app().collectionUrl() + QString::fromUtf8(taskUid(m_account->label(), emailId)) + QStringLiteral(".ics");
    }

    bool storedDone(const QString &emailId) { return wait(m_db->taskForEmail(emailId))->done; }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no session bus: run the tests through scripts/lib/with-test-session.sh");
        // The real Secret Service of the test session keeps the password.
        registerPlatformServices({m_platform.settings, std::make_shared<KeychainSecureStore>(), m_platform.directories,
                                  m_platform.urlOpener, m_platform.notifier});
        QVERIFY(m_dir.isValid());
        wait(secureStore().remove(TaskApp::kPasswordKey));
        const QString radicale = m_radicale.start(CaldavServer::Kind::radicale);
        QVERIFY2(radicale.isEmpty(), qPrintable(radicale));
        const QString xandikos = m_xandikos.start(CaldavServer::Kind::xandikos);
        QVERIFY2(xandikos.isEmpty(), qPrintable(xandikos));
    }

    void cleanup()
    {
        if (m_state)
            wait(app().disconnect());
        m_state.reset();
        m_db.reset();
    }

    // From what the user types to a synced task list: the list found from the root (or made
    // there), a list's own address, and the addresses and passwords that cannot work.
    void setup_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<Address>("address");
        QTest::addColumn<QString>("error"); // part of the setup's error; empty: set up
        for (const QString &server : {QStringLiteral("radicale"), QStringLiteral("xandikos")}) {
            auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(server + QStringLiteral(": ") + QLatin1String(name)));
            };
            row("root, a list found") << server << Address::root << QString();
            row("root, a list made") << server << Address::rootCreate << QString();
            row("a list's address") << server << Address::collection << QString();
            row("not a CalDAV server") << server << Address::notDav
                                       << (server == QLatin1String("radicale")
                                               ? QStringLiteral("answered the discovery with HTTP")
                                               : QStringLiteral("No task lists found"));
        }
        // Xandikos takes to-dos into any calendar, and has no sign-in of its own.
        QTest::newRow("radicale: a calendar for events")
            << QStringLiteral("radicale") << Address::eventCalendar << QStringLiteral("cannot hold tasks");
        QTest::newRow("radicale: wrong password")
            << QStringLiteral("radicale") << Address::wrongPassword << QStringLiteral("sign-in refused for alice");
    }

    void setup()
    {
        QFETCH(QString, server);
        QFETCH(Address, address);
        QFETCH(QString, error);
        CaldavServer &on = this->server(server);
        openWindow();
        QVERIFY(!app().configured());
        QCOMPARE(app().phase(), TaskApp::Phase::Off);

        QString list = makeList(on, address == Address::eventCalendar);
        QVERIFY(!list.isEmpty());
        QString url = address == Address::collection || address == Address::eventCalendar ? list : rootOf(on);
        if (address == Address::notDav)
            url = rootOf(on) + QStringLiteral("no/such/place/");
        const QString password = address == Address::wrongPassword ? QStringLiteral("guess") : on.password();
        wait(app().test(url, on.user(), password));
        if (!error.isEmpty()) {
            QVERIFY2(app().setupError().contains(error), qPrintable(app().setupError()));
            QVERIFY(!app().configured());
            QCOMPARE(wait(secureStore().read(TaskApp::kPasswordKey)), std::nullopt);
            return;
        }
        QCOMPARE(app().setupError(), QString());
        if (address == Address::root) {
            QVERIFY2(app().foundUrls().contains(list), qPrintable(app().foundUrls().join(QLatin1Char(' '))));
            QVERIFY(app().foundNames().contains(QStringLiteral("Errands")));
            QVERIFY(!app().configured()); // until the user picks one
            wait(app().use(list));
        } else if (address == Address::rootCreate) {
            QVERIFY(app().canCreate());
            wait(app().createList());
            list = app().collectionUrl();
            QVERIFY(list.endsWith(QLatin1String("/morvell-tasks/")));
        }
        QVERIFY(app().configured());
        QCOMPARE(app().collectionUrl(), list);

        // The password is in the secret store only; the settings name the account.
        QCOMPARE(wait(secureStore().read(TaskApp::kPasswordKey)), std::optional(on.password()));
        QCOMPARE(m_platform.settings->value(TaskApp::kCollectionKey).toString(), list);
        QCOMPARE(m_platform.settings->value(TaskApp::kUserKey).toString(), on.user());
        for (const auto &[key, value] : m_platform.settings->values.asKeyValueRange())
            QVERIFY2(!value.toString().contains(on.password()), qPrintable(key));

        // Taken: the first pass follows on its own.
        settle();
        QCOMPARE(app().phase(), TaskApp::Phase::Synced);
        QCOMPARE(app().lastCounts().created, 2);
        QCOMPARE(on.send("GET", todoUrl(QStringLiteral("m1"))).status, 200);
        if (address == Address::rootCreate) {
            const CaldavServer::Answer props =
                on.send("PROPFIND", list,
                        "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:displayname/></d:prop>"
                        "</d:propfind>",
                        {{"Depth", "0"}, {"Content-Type", "application/xml"}});
            QVERIFY2(props.body.contains("Morvell Tasks"), props.body.constData());
        }

        // The next start finds the account again, the password from the secret store.
        m_state = std::make_unique<AppState>(m_db, std::make_shared<morvell::testing::FakeExtractor>());
        wait(m_state->init());
        app().setPause(std::chrono::milliseconds(0));
        QCOMPARE(app().collectionUrl(), list);
        StateTestAccess::setAccount(*m_state, m_account);
        settle();
        QCOMPARE(app().phase(), TaskApp::Phase::Synced);
        QCOMPARE(app().lastCounts().created + app().lastCounts().updated, 0);
    }

    // A burst of triggers makes one pass; a trigger during a pass makes exactly one more after it.
    void triggersCoalesce_data()
    {
        // Triggers before the pass starts: s a sync, l a live update, t a tick, e the end of an
        // extraction run.
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("during"); // syncs while it runs
        QTest::addColumn<int>("passes");
        QTest::newRow("a sync") << QStringLiteral("s") << 0 << 1;
        QTest::newRow("a live update") << QStringLiteral("l") << 0 << 1;
        QTest::newRow("a tick") << QStringLiteral("t") << 0 << 1;
        QTest::newRow("an extraction run ends") << QStringLiteral("e") << 0 << 1;
        QTest::newRow("a burst of each") << QStringLiteral("sltesslt") << 0 << 1;
        QTest::newRow("a burst, then changes during the pass") << QStringLiteral("sst") << 4 << 2;
        QTest::newRow("nothing") << QString() << 0 << 0;
    }

    void triggersCoalesce()
    {
        QFETCH(QString, before);
        QFETCH(int, during);
        QFETCH(int, passes);
        openWindow();
        wait(app().test(makeList(m_radicale), m_radicale.user(), m_radicale.password()));
        settle();
        QSignalSpy ended(&app(), &TaskApp::passFinished);
        int triggered = 0;
        connect(&app(), &TaskApp::statusChanged, this, [&] {
            if (app().phase() == TaskApp::Phase::Syncing && triggered < during) {
                for (; triggered < during; ++triggered)
                    Q_EMIT m_state->sync()->syncSucceeded();
            }
        });
        for (const QChar kind : before) {
            if (kind == QLatin1Char('s')) {
                Q_EMIT m_state->sync()->syncSucceeded();
            } else if (kind == QLatin1Char('l')) {
                Q_EMIT m_state->live()->updated();
            } else if (kind == QLatin1Char('t')) {
                Q_EMIT m_state->lists()->taskDoneToggled(QStringLiteral("m1"));
            } else {
                StateTestAccess::setProgress(*m_state, {.extracting = true});
                StateTestAccess::setProgress(*m_state, {.extracting = false});
            }
        }
        settle();
        QCOMPARE(ended.size(), passes);
        disconnect(&app(), &TaskApp::statusChanged, this, nullptr);
    }

    // A tick in the task app comes back into the lists, and a tick in the window goes out.
    void ticksBothWays()
    {
        openWindow();
        wait(app().test(makeList(m_xandikos), m_xandikos.user(), m_xandikos.password()));
        settle();
        TaskListModel &model = *m_state->lists()->taskModel();
        // Another client completes the to-do.
        const QString url = todoUrl(QStringLiteral("m1"));
        QByteArray text = m_xandikos.send("GET", url).body;
        text.replace("STATUS:NEEDS-ACTION", "STATUS:COMPLETED");
        QCOMPARE(m_xandikos.send("PUT", url, text, {{"Content-Type", "text/calendar"}}).status / 100, 2);
        QSignalSpy rowsChanged(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        app().requestPass();
        settle();
        QCOMPARE(app().lastCounts().pulled, 1);
        QVERIFY(storedDone(QStringLiteral("m1")));
        const auto held = std::find_if(m_state->lists()->tasks().cbegin(), m_state->lists()->tasks().cend(),
                                       [](const Task &t) { return t.emailId == QLatin1String("m1"); });
        QVERIFY(held != m_state->lists()->tasks().cend());
        QVERIFY(held->done);
        QCOMPARE(reset.size(), 0); // by key, not a reset

        // The window unticks it: the tick triggers the pass that writes it.
        wait(m_state->lists()->toggleDone(*held));
        settle();
        QCOMPARE(app().lastCounts().updated, 1);
        QVERIFY(m_xandikos.send("GET", url).body.contains("STATUS:NEEDS-ACTION"));
    }

    // What the account line says, by the state of the passes.
    void statusLine()
    {
        openWindow();
        QCOMPARE(app().statusLine(QDateTime::currentDateTimeUtc()), QString());
        wait(app().test(makeList(m_radicale), m_radicale.user(), m_radicale.password()));
        settle();
        const QDateTime synced = app().lastSynced();
        QCOMPARE(app().statusLine(synced.addSecs(20)), QStringLiteral("Task app: synced just now"));
        QCOMPARE(app().statusLine(synced.addSecs(5 * 60 + 10)), QStringLiteral("Task app: synced 5 min ago"));
    }

    // Out of reach: the error on the account line and another try later; a refused password:
    // no other try until the user gives a new one.
    void failures_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("server out of reach") << false;
        QTest::newRow("password refused") << true;
    }

    void failures()
    {
        QFETCH(bool, refused);
        openWindow();
        const QString list = makeList(m_radicale);
        wait(app().test(list, m_radicale.user(), m_radicale.password()));
        settle();
        if (refused) {
            wait(secureStore().write(TaskApp::kPasswordKey, QStringLiteral("changed elsewhere")));
            // The next start reads the password anew.
            m_state = std::make_unique<AppState>(m_db, std::make_shared<morvell::testing::FakeExtractor>());
            wait(m_state->init());
            app().setPause(std::chrono::milliseconds(0));
            StateTestAccess::setAccount(*m_state, m_account);
        } else {
            // A port nothing listens on, as when the server is down.
            m_platform.settings->setValue(TaskApp::kCollectionKey, QStringLiteral("http://127.0.0.1:9/list/"));
            app().restoreSettings(*m_platform.settings);
            app().requestPass();
        }
        QTRY_VERIFY_WITH_TIMEOUT(app().phase() == TaskApp::Phase::Failed || app().phase() == TaskApp::Phase::Refused,
                                 20000);
        QCOMPARE(app().phase(), refused ? TaskApp::Phase::Refused : TaskApp::Phase::Failed);
        QVERIFY(app().statusLine(QDateTime::currentDateTimeUtc()).startsWith(QLatin1String("Task app: ")));
        QVERIFY(!app().error().isEmpty());
        // Another try is due only for the server out of reach.
        QCOMPARE(app().pending(), !refused);
        if (refused)
            QVERIFY(app().error().contains(QLatin1String("sign-in refused")));
        app().requestPass();
        QCOMPARE(app().pending(), !refused);
    }

    // A disconnect or the program's close while a pass runs: the pass's later writes are refused,
    // so nothing of the account comes back; a close waits for the pass to end.
    void endsDuringAPass_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("disconnect") << false;
        QTest::newRow("close") << true;
    }

    void endsDuringAPass()
    {
        QFETCH(bool, close);
        openWindow();
        bool ended = false;
        connect(&app(), &TaskApp::statusChanged, this, [&] {
            if (app().phase() != TaskApp::Phase::Syncing || std::exchange(ended, true))
                return;
            if (close)
                m_state->launch([this] { return m_state->shutdown(); });
            else
                app().startDisconnect();
        });
        wait(app().test(makeList(m_radicale), m_radicale.user(), m_radicale.password()));
        QTRY_VERIFY(ended);
        QTRY_VERIFY_WITH_TIMEOUT(!app().pending() && m_state->runningLaunched() == 0, 20000);
        disconnect(&app(), &TaskApp::statusChanged, this, nullptr);
        QVERIFY(app().phase() != TaskApp::Phase::Synced);
        if (!close) {
            QCOMPARE(wait(m_db->calendarState(m_account->label())).links.size(), 0);
            QCOMPARE(wait(m_db->calendarState(m_account->label())).collection, QString());
        }
        // Closed: no trigger starts a pass any more.
        app().requestPass();
        QCOMPARE(app().pending(), false);
    }

    // The task app's own disconnect: the secret, the account and the links go; the to-dos stay
    // in the task app and the tasks in the window. And a disconnect of the mail account leaves
    // the task app's to-dos too.
    void disconnects()
    {
        openWindow();
        wait(app().test(makeList(m_radicale), m_radicale.user(), m_radicale.password()));
        settle();
        const QString url = todoUrl(QStringLiteral("m1"));
        wait(app().disconnect());
        QVERIFY(!app().configured());
        QCOMPARE(app().phase(), TaskApp::Phase::Off);
        QCOMPARE(wait(secureStore().read(TaskApp::kPasswordKey)), std::nullopt);
        for (const QString &key : {TaskApp::kServerKey, TaskApp::kUserKey, TaskApp::kCollectionKey})
            QVERIFY(!m_platform.settings->value(key).isValid());
        QCOMPARE(wait(m_db->calendarState(m_account->label())).links.size(), 0);
        QCOMPARE(wait(m_db->info()).tasks, 2);
        QCOMPARE(m_radicale.send("GET", url).status, 200);
        // Triggers do nothing now.
        app().requestPass();
        QVERIFY(!app().pending());

        // Set up again, then the mail account goes: the to-dos stay on the server.
        wait(app().test(makeList(m_radicale), m_radicale.user(), m_radicale.password()));
        settle();
        const QString again = todoUrl(QStringLiteral("m1"));
        wait(m_db->wipe(m_account->label()));
        QCOMPARE(m_radicale.send("GET", again).status, 200);
    }
};

QTEST_GUILESS_MAIN(TestTaskApp)
#include "test_task_app.moc"
