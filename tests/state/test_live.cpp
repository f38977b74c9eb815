// New mail while the window is open: the state's live controller against the test Dovecot (behind
// the fault proxy, IMAP IDLE, the tiny model in one case) and against the fake Gmail REST server
// (the timer resync), with the desktop notifications they lead to.
#include "core/log.h"
#include "email/dovecot/dovecot_server.h"
#include "email/imap/imap_fault_proxy.h"
#include "extract/ondevice_extractor.h"
#include "extract/tiny_model.h"
#include "platform/config.h"
#include "platform/dbus_notifier.h"
#include "state/app_state.h"
#include "state/backends.h"
#include "state/fake_gmail.h"
#include "support/cli.h"
#include "support/fake_platform.h"
#include "support/imap_config.h"
#include "support/notification_service.h"
#include "support/records.h"
#include "support/scripted_extractor.h"
#include "support/state_checks.h"
#include "support/wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace morvell;
using namespace morvell::testing;

namespace {
const QString kUser = QStringLiteral("me@example.com");
const QString kPassword = QStringLiteral("app-password");
const QString kImapKey = QStringLiteral("gmail:me@example.com");
// A mailbox of its own for the companion's watch, empty at the start.
const QString kWatchUser = QStringLiteral("watch@example.com");
const QString kWatchBox = QStringLiteral("watch");

// The real runtime on the tiny model, whose answers are never a task: each answer is then taken
// as a task named after the e-mail's subject, so that what a found task leads to can be seen.
class TaskFindingExtractor : public OnDeviceExtractor {
public:
    using OnDeviceExtractor::OnDeviceExtractor;
    QCoro::Task<RecordMap> extract(QString emailText) override
    {
        co_await OnDeviceExtractor::extract(emailText);
        const QString subject = QStringLiteral("\nSubject: ");
        const qsizetype at = emailText.indexOf(subject) + subject.size();
        co_return taskAnswer(emailText.mid(at, emailText.indexOf(QLatin1Char('\n'), at) - at));
    }
};

} // namespace

class TestLive : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<ImapFaultProxy> proxy;
    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<FakeGmail> gmail;
    std::shared_ptr<AppDb> db;
    std::unique_ptr<AppState> state;
    QStringList errors;
    QStringList log;

    void makeState(std::shared_ptr<Extractor> extractor)
    {
        state = std::make_unique<AppState>(db, std::move(extractor));
        platform->settings->values.insert(AppState::kSyncWindowDaysKey, 30);
        wait(state->init());
        // Live work never puts an error on the screen for what it recovers from.
        connect(state->sync(), &SyncController::statusChanged, this, [this] {
            if (state->sync()->status().kind() == SyncStatus::Kind::Error)
                errors << state->sync()->statusText();
        });
        state->live()->setActive(true);
    }

    // Connected, synced and idling on the inbox behind the proxy.
    void syncAndIdle(std::shared_ptr<Extractor> extractor)
    {
        makeState(std::move(extractor));
        wait(state->sync()->connectAndSync(std::make_shared<Account>(MailProvider::gmail, kUser, kPassword)));
        QVERIFY(state->session()->connected());
        QTRY_VERIFY_WITH_TIMEOUT(state->live()->idling() && proxy->idles() > 0, 10000);
    }

    QString deliver(const QString &subject)
    {
        return m_server.doveadm({QStringLiteral("save"), QStringLiteral("-u"), kUser}, {},
                                DovecotServer::plainMail(subject));
    }

    // Stored rows of the account with `subject`.
    int storedWith(const QString &key, const QString &subject)
    {
        int count = 0;
        for (const EmailMessage &e : wait(db->emails(key, QStringLiteral("INBOX"))))
            count += e.subject == subject ? 1 : 0;
        return count;
    }

    bool listed(const QString &subject, bool extracted)
    {
        for (const EmailMessage &e : state->lists()->emails()) {
            if (e.subject == subject && (e.extracted || !extracted))
                return true;
        }
        return false;
    }

    // Gmail over REST from the fake server, with `notifier` for the desktop.
    void useFakeGmail(std::shared_ptr<Notifier> notifier)
    {
        registerPlatformServices({platform->settings, platform->secureStore, platform->directories,
                                  std::make_shared<RedirectFollowingOpener>(), std::move(notifier)});
        gmail = std::make_unique<FakeGmail>();
        setSourceFactory([this](std::shared_ptr<Account> account) { return gmail->createSource(std::move(account)); });
    }

    // Whole messages the fake Gmail server has handed out.
    int messageReads() const
    {
        int count = 0;
        for (const LoopbackRequest &r : gmail->server.requests)
            count += r.path().contains("/messages/") ? 1 : 0;
        return count;
    }

    // The companion's watch on the watch mailbox behind the proxy, its files in `dir`.
    void startWatch(QProcess &watch, const QTemporaryDir &dir)
    {
        const QString passwordFile = dir.filePath(QStringLiteral("password"));
        QVERIFY(writeFile(passwordFile, kPassword.toUtf8() + "\n"));
        watch.start(cliPath(),
                    {QStringLiteral("watch"), QStringLiteral("--db"), dir.filePath(QStringLiteral("w.db")),
                     QStringLiteral("--provider"), QStringLiteral("zoho"), QStringLiteral("--email"), kWatchUser,
                     QStringLiteral("--password-file"), passwordFile, QStringLiteral("--server"),
                     QStringLiteral("127.0.0.1:%1").arg(proxy->port()), QStringLiteral("--ca-file"), m_server.caFile(),
                     QStringLiteral("--window"), QStringLiteral("30"), QStringLiteral("--no-extract")});
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString error = m_server.start(
            {{QStringLiteral("alternative.eml"), 2}, {QStringLiteral("base64.eml"), 5}},
            {{kUser, kPassword}, {kWatchUser, kPassword, QStringLiteral("userdb_mail=maildir:~/") + kWatchBox}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        proxy = std::make_unique<ImapFaultProxy>(m_server.port(), m_server.caFile(), m_server.certFile(),
                                                 m_server.keyFile());
        pointGmailImapAt(proxy->port(), m_server.caFile());
        config::setOverride(QStringLiteral("live.retry-first-ms"), QStringLiteral("50"));
        platform = std::make_unique<FakePlatform>();
        db = wait(AppDb::openFile(platform->dir.filePath(QStringLiteral("live.db"))));
        errors.clear();
        log.clear();
        setLogSink([this](const QString &line) { log << line; });
    }

    void cleanup()
    {
        if (state) {
            wait(state->live()->stop());
            waitIdle(*state, 60000);
        }
        setLogSink({});
        setSourceFactory({});
        state.reset();
        db.reset();
        gmail.reset();
        platform.reset();
        proxy.reset();
        config::clearOverrides();
    }

    void cleanupTestCase() { m_server.stop(); }

    // A message delivered while the connection idles is stored, shown in the list and extracted
    // by the real runtime; its task is announced, and the account line says the list is fresh.
    void deliveryWhileIdlingIsListedAndExtracted()
    {
        syncAndIdle(std::make_shared<TaskFindingExtractor>(tinyModelPath()));
        QVERIFY(platform->notifier->shown.isEmpty()); // never for the first sync
        const qsizetype rowsBefore = state->lists()->emails().size();
        QVERIFY(!state->lists()->tasks().isEmpty());
        QSignalSpy updates(state->live(), &LiveController::updated);
        QSignalSpy opened(state->live(), &LiveController::taskOpenRequested);

        QCOMPARE(deliver(QStringLiteral("Quarterly figures")), QString());
        QTRY_VERIFY_WITH_TIMEOUT(listed(QStringLiteral("Quarterly figures"), true), 180000);
        QTRY_COMPARE(updates.size(), 1);
        QCOMPARE(state->lists()->emails().size(), rowsBefore + 1);
        QCOMPARE(storedWith(kImapKey, QStringLiteral("Quarterly figures")), 1);
        verifyListsMatchDatabase(*state, *db);
        QCOMPARE(state->live()->freshness(), QStringLiteral("updated just now"));
        QCOMPARE(errors, QStringList());

        // One notification, for its task alone: those of the first sync are not new.
        QCOMPARE(platform->notifier->shown.size(), 1);
        QCOMPARE(platform->notifier->shown[0].notification.summary, QStringLiteral("1 new task"));
        QCOMPARE(platform->notifier->shown[0].notification.body, QStringLiteral("Quarterly figures"));
        const QString id = state->lists()->emails().first().id;
        platform->notifier->invoke(0);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0][0].toString(), id);
        // Back in IDLE for the next one.
        QTRY_VERIFY(state->live()->idling());
    }

    // A message delivered after the sync's search but before the live connection looked (here
    // while the sync extracts) is not left for the next announcement.
    void mailBetweenTheSyncAndTheLiveConnectionIsRead()
    {
        const QString subject = QStringLiteral("Between sync and IDLE");
        auto extractor = std::make_shared<ScriptedExtractor>();
        extractor->steps = {{{}, false, {}, [this, subject] { QCOMPARE(deliver(subject), QString()); }}};
        syncAndIdle(extractor);
        QVERIFY(listed(subject, true));
        QCOMPARE(storedWith(kImapKey, subject), 1);
    }

    // The connection dropped at a chosen moment reconnects after a pause, says "offline,
    // retrying" meanwhile and never an error, and picks up the message delivered before the drop
    // exactly once.
    void droppedConnectionReconnectsAndResyncsOnce_data()
    {
        QTest::addColumn<QByteArray>("resetOn");
        QTest::newRow("leaving IDLE") << QByteArray("DONE");
        QTest::newRow("in the fetch that follows") << QByteArray("UID FETCH");
    }

    void droppedConnectionReconnectsAndResyncsOnce()
    {
        QFETCH(QByteArray, resetOn);
        const QString subject = QStringLiteral("Across a drop ") + QString::fromLatin1(resetOn);
        syncAndIdle(std::make_shared<ScriptedExtractor>());
        const int connections = proxy->connections();
        bool sawRetrying = false;
        connect(state->live(), &LiveController::freshnessChanged, this, [&] {
            sawRetrying = sawRetrying || state->live()->freshness() == QStringLiteral("offline, retrying");
        });
        proxy->resetOn(resetOn);

        QCOMPARE(deliver(subject), QString());
        QTRY_VERIFY_WITH_TIMEOUT(listed(subject, true), 20000);
        QTRY_VERIFY(state->live()->idling());
        QVERIFY(proxy->connections() > connections);
        QVERIFY(sawRetrying);
        QVERIFY(!state->live()->reconnecting());
        QCOMPARE(storedWith(kImapKey, subject), 1);
        QVERIFY(!log.filter(QStringLiteral("[live] IMAP connection lost")).isEmpty());
        QCOMPARE(errors, QStringList());
        verifyListsMatchDatabase(*state, *db);
    }

    // A server or middlebox that drops every connection at IDLE: the pauses between attempts
    // grow, as they would for a server that cannot be reached, unless each connection held.
    void connectionsDroppedAtOnceBackOff_data()
    {
        QTest::addColumn<QString>("heldMs");
        QTest::addColumn<bool>("grows");
        QTest::newRow("dropped at every IDLE") << QString() << true;
        QTest::newRow("each connection held long enough") << QStringLiteral("0") << false;
    }

    void connectionsDroppedAtOnceBackOff()
    {
        QFETCH(QString, heldMs);
        QFETCH(bool, grows);
        if (!heldMs.isEmpty())
            config::setOverride(QStringLiteral("live.held-ms"), heldMs);
        syncAndIdle(std::make_shared<ScriptedExtractor>());
        proxy->resetEvery("IDLE");
        proxy->resetAll();
        const auto pauses = [this] {
            QList<double> seconds;
            const QString marker = QStringLiteral("; trying again in ");
            for (const QString &line : log.filter(QStringLiteral("[live] IMAP connection lost"))) {
                const qsizetype at = line.lastIndexOf(marker) + marker.size();
                seconds << line.mid(at, line.indexOf(QLatin1Char(' '), at) - at).toDouble();
            }
            return seconds;
        };
        QTRY_VERIFY_WITH_TIMEOUT(pauses().size() >= 4, 30000);
        const QList<double> seen = pauses();
        const QString shown =
            QStringLiteral("pauses %1 s").arg(QString::number(seen[0]) + QLatin1Char(' ') + QString::number(seen[3]));
        // Doubling from 50 ms with ±20 % jitter: the fourth is at least 320 ms, the first at most 60.
        if (grows)
            QVERIFY2(seen[3] >= 4 * seen[0], qPrintable(shown));
        else
            QVERIFY2(seen[3] < 2 * seen[0], qPrintable(shown));
        QCOMPARE(errors, QStringList());
    }

    // A password the server refuses is not tried again in a loop: live updates stop, the screen
    // shows the refusal, and a new password brings them back.
    void refusedSignInStopsLiveUpdates()
    {
        syncAndIdle(std::make_shared<ScriptedExtractor>());
        QSignalSpy failed(state->live(), &LiveController::failed);
        proxy->refuseLogin(true);
        proxy->resetAll();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QVERIFY(state->session()->passwordRefused());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(QStringLiteral("[AUTHENTICATIONFAILED]")), qPrintable(errors[0]));
        QCOMPARE(state->live()->freshness(), QStringLiteral("live updates stopped"));
        QVERIFY(!state->live()->reconnecting());
        // Well past several first pauses of 50 ms: nothing signs in again.
        const qsizetype logins = proxy->count("LOGIN");
        QTest::qWait(1000);
        QCOMPARE(proxy->count("LOGIN"), logins);

        proxy->refuseLogin(false);
        state->session()->reenterPassword(kPassword);
        QTRY_VERIFY_WITH_TIMEOUT(state->live()->idling() && !state->sync()->busy(), 20000);
        QVERIFY(!state->session()->passwordRefused());
        QVERIFY(!state->live()->failure());
        QCOMPARE(state->sync()->status().kind(), SyncStatus::Kind::Done);
        QCOMPARE(state->live()->freshness(), QStringLiteral("updated just now"));
    }

    // A machine that wakes may hold a connection that died in its sleep without a word: the live
    // connection is replaced at once (no pause, no "offline") and what came meanwhile is read.
    void wakeReplacesTheConnection()
    {
        syncAndIdle(std::make_shared<ScriptedExtractor>());
        const int connections = proxy->connections();
        const int idles = proxy->idles();
        QSignalSpy updates(state->live(), &LiveController::updated);
        state->live()->resumed();
        QTRY_VERIFY(proxy->connections() == connections + 1 && proxy->idles() > idles && state->live()->idling());
        QCOMPARE(updates.size(), 1); // the resync on return, which found nothing new
        QVERIFY(!state->live()->reconnecting());
        QVERIFY(log.filter(QStringLiteral("[live] IMAP connection lost")).isEmpty());
    }

    // A disconnect stops the live connection first: it logs out, and a message announced
    // meanwhile is stored nowhere after the wipe.
    void disconnectStopsLiveFirst()
    {
        syncAndIdle(std::make_shared<ScriptedExtractor>());
        const qsizetype logouts = proxy->count("LOGOUT");
        QSignalSpy updates(state->live(), &LiveController::updated);
        QCOMPARE(deliver(QStringLiteral("Racing the disconnect")), QString());
        wait(state->sync()->disconnect());
        QTRY_COMPARE(proxy->count("LOGOUT"), logouts + 1);
        wait(state->live()->stop()); // the loop has ended: nothing of it can store any more
        waitIdle(*state, 20000);
        QVERIFY(!state->live()->idling());
        QCOMPARE(updates.size(), 0);
        QCOMPARE(wait(db->info()).emails, 0);
        QCOMPARE(state->live()->freshness(), QString());
    }

    // Gmail over REST: the timer resync (run here by the test) fetches only the message added
    // since the last one; its task reaches the notification service on the session bus, whose
    // "Open" asks for that task's detail. With notifications off, nothing is shown.
    void timerResyncFetchesOnlyTheNewMessage_data()
    {
        QTest::addColumn<bool>("notify");
        QTest::newRow("notifications on") << true;
        QTest::newRow("notifications off") << false;
    }

    void timerResyncFetchesOnlyTheNewMessage()
    {
        QFETCH(bool, notify);
        NotificationService service;
        QCOMPARE(service.start(), QString());
        useFakeGmail(std::make_shared<DBusNotifier>(QStringLiteral("Morvell Tasks")));
        for (int i = 0; i < 3; ++i)
            gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("m%1").arg(i), QStringLiteral("Old %1").arg(i),
                              10 * (i + 1));
        auto extractor = std::make_shared<ScriptedExtractor>();
        extractor->steps = {{taskAnswer(QStringLiteral("Old task")), false, {}, {}}};
        makeState(extractor);
        state->live()->startSetNotifications(notify);
        wait(state->sync()->connectAndSync(std::make_shared<Account>(MailProvider::gmailApi)));
        QCOMPARE(wait(db->info()).emails, 3);

        const int before = messageReads();
        wait(state->live()->pollNow());
        QCOMPARE(messageReads(), before); // nothing new, nothing read

        gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("fresh"), QStringLiteral("Fresh"), 1);
        extractor->steps = {{taskAnswer(QStringLiteral("Book the room")), false, {}, {}}};
        wait(state->live()->pollNow());
        QCOMPARE(messageReads(), before + 1);
        QCOMPARE(wait(db->info()).emails, 4);
        QCOMPARE(extractor->texts.size(), 4);
        QCOMPARE(state->lists()->emails().first().subject, QStringLiteral("Fresh"));
        verifyListsMatchDatabase(*state, *db);
        QCOMPARE(errors, QStringList());

        if (!notify) {
            // Turned on again, the next batch is the first the service hears of: calls on one
            // connection arrive in order, so an earlier one would be there before it.
            state->live()->startSetNotifications(true);
            gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("later"), QStringLiteral("Later"), 0);
            extractor->steps = {{taskAnswer(QStringLiteral("Water the plants")), false, {}, {}}};
            wait(state->live()->pollNow());
            QTRY_COMPARE(service.calls.size(), 1);
            QCOMPARE(service.calls[0].body, QStringLiteral("Water the plants"));
            return;
        }
        QTRY_COMPARE(service.calls.size(), 1);
        QCOMPARE(service.calls[0].summary, QStringLiteral("1 new task"));
        QCOMPARE(service.calls[0].body, QStringLiteral("Book the room"));
        QSignalSpy opened(state->live(), &LiveController::taskOpenRequested);
        service.invoke(service.calls[0].id, QStringLiteral("open"));
        QTRY_COMPARE(opened.size(), 1);
        const QString emailId = opened[0][0].toString();
        const QList<Task> &tasks = state->lists()->tasks();
        const auto shown =
            std::find_if(tasks.begin(), tasks.end(), [&](const Task &t) { return t.emailId == emailId; });
        QVERIFY(shown != tasks.end());
        QCOMPARE(shown->description, QStringLiteral("Book the room"));
    }

    // Gmail over REST: a network that comes back and a machine that wakes each bring a resync
    // without waiting for the timer.
    void resyncOnNetworkAndWake_data()
    {
        QTest::addColumn<bool>("wake");
        QTest::newRow("network came back") << false;
        QTest::newRow("machine woke") << true;
    }

    void resyncOnNetworkAndWake()
    {
        QFETCH(bool, wake);
        useFakeGmail(platform->notifier);
        gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("m0"), QStringLiteral("Old"), 10);
        makeState(std::make_shared<ScriptedExtractor>());
        wait(state->sync()->connectAndSync(std::make_shared<Account>(MailProvider::gmailApi)));
        gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("fresh"), QStringLiteral("Fresh"), 1);
        QSignalSpy updates(state->live(), &LiveController::updated);
        if (wake)
            state->live()->resumed();
        else
            state->live()->networkReturned();
        QTRY_COMPARE(updates.size(), 1);
        QCOMPARE(wait(db->info()).emails, 2);
        QCOMPARE(errors, QStringList());
    }

    // A timer resync that finds the user's sync in flight waits for it instead of fetching beside
    // it; a sync the user starts while it waits (here a label change) makes it moot. Either way
    // the new message is read and stored once.
    void timerResyncGivesWayToTheUsersSync_data()
    {
        QTest::addColumn<bool>("labelChange");
        QTest::newRow("waits for the sync") << false;
        QTest::newRow("dropped for a later sync") << true;
    }

    void timerResyncGivesWayToTheUsersSync()
    {
        QFETCH(bool, labelChange);
        useFakeGmail(platform->notifier);
        gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("m0"), QStringLiteral("Old"), 10);
        auto extractor = std::make_shared<ScriptedExtractor>();
        makeState(extractor);
        wait(state->sync()->connectAndSync(std::make_shared<Account>(MailProvider::gmailApi)));
        gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("fresh"), QStringLiteral("Fresh"), 1);
        const int before = messageReads();
        QSignalSpy updates(state->live(), &LiveController::updated);

        state->sync()->startResync();
        QVERIFY(state->sync()->hasInFlightSync());
        auto polling = state->live()->pollNow();
        if (labelChange)
            state->sync()->startSelectLabel(QStringLiteral("INBOX"));
        wait(polling);
        waitIdle(*state, 20000);

        QCOMPARE(updates.size(), labelChange ? 0 : 1);
        QCOMPARE(messageReads(), before + 1);
        QCOMPARE(extractor->texts.size(), 2);
        QCOMPARE(wait(db->info()).emails, 2);
        verifyListsMatchDatabase(*state, *db);
    }

    // The companion's watch: a JSON line per e-mail it stores, for mail delivered while it idles;
    // SIGTERM ends it cleanly with LOGOUT.
    void watchPrintsNewMailUntilSigterm()
    {
        QVERIFY2(QFile::exists(cliPath()), "MORVELL_CLI must name the built morvell_cli");
        QTemporaryDir dir;
        QProcess watch;
        QList<QJsonObject> lines;
        connect(&watch, &QProcess::readyReadStandardOutput, this, [&] {
            while (watch.canReadLine())
                lines << QJsonDocument::fromJson(watch.readLine()).object();
        });
        const auto printed = [&](const QString &type, const QString &key, const QString &value) {
            return std::any_of(lines.begin(), lines.end(), [&](const QJsonObject &line) {
                return line.value(QStringLiteral("type")).toString() == type && line.value(key).toString() == value;
            });
        };
        startWatch(watch, dir);
        QTRY_VERIFY_WITH_TIMEOUT(proxy->idles() > 0, 30000);
        QCOMPARE(lines.size(), 0);

        QCOMPARE(m_server.doveadm({QStringLiteral("save"), QStringLiteral("-u"), kWatchUser}, kWatchBox,
                                  DovecotServer::plainMail(QStringLiteral("Seen by watch"))),
                 QString());
        QTRY_VERIFY_WITH_TIMEOUT(
            printed(QStringLiteral("email"), QStringLiteral("subject"), QStringLiteral("Seen by watch")), 60000);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].value(QStringLiteral("id")).toString().startsWith(kWatchUser + QLatin1Char(':')));
        QVERIFY2(isRfc3339(lines[0].value(QStringLiteral("date")).toString()),
                 qPrintable(lines[0].value(QStringLiteral("date")).toString()));
        QTRY_COMPARE(proxy->idles(), 2);

        const qsizetype logouts = proxy->count("LOGOUT");
        watch.terminate();
        // The proxy runs in this process: its event loop must go on while the companion logs out.
        QTRY_COMPARE_WITH_TIMEOUT(watch.state(), QProcess::NotRunning, 20000);
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 0);
        QCOMPARE(proxy->count("LOGOUT"), logouts + 1);
        QCOMPARE(proxy->commands().last(), QByteArray("LOGOUT"));
    }

    // The companion's watch ends with the refusal and status 1 when the server stops taking the
    // password, instead of signing in again and again.
    void watchEndsOnARefusedSignIn()
    {
        QTemporaryDir dir;
        QProcess watch;
        startWatch(watch, dir);
        QTRY_VERIFY_WITH_TIMEOUT(proxy->idles() > 0, 30000);
        proxy->refuseLogin(true);
        proxy->resetAll();
        QTRY_COMPARE_WITH_TIMEOUT(watch.state(), QProcess::NotRunning, 30000);
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 1);
        const QString err = QString::fromUtf8(watch.readAllStandardError());
        QVERIFY2(
            err.contains(QStringLiteral("morvell_cli: Error: Exception: IMAP LOGIN failed: [AUTHENTICATIONFAILED]")),
            qPrintable(err));
        QCOMPARE(proxy->count("LOGIN"), 3); // the sync's, the live connection's, the refused one
    }

    // Tasks of another label the account synced before are not new: a resync that finds nothing
    // announces nothing, and one that finds a task in new mail announces that task alone.
    void onlyTasksNewToTheAccountAreAnnounced()
    {
        useFakeGmail(platform->notifier);
        gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("m0"), QStringLiteral("Old"), 10);
        gmail->addMessage(QStringLiteral("Label_2"), QStringLiteral("p0"), QStringLiteral("Project"), 20);
        auto extractor = std::make_shared<ScriptedExtractor>();
        extractor->steps = {{taskAnswer(QStringLiteral("Old task")), false, {}, {}},
                            {taskAnswer(QStringLiteral("Project task")), false, {}, {}}};
        makeState(extractor);
        wait(state->sync()->connectAndSync(std::make_shared<Account>(MailProvider::gmailApi)));
        wait(state->sync()->selectLabel(QStringLiteral("Label_2")));
        wait(state->sync()->selectLabel(QStringLiteral("INBOX")));
        QCOMPARE(state->lists()->tasks().size(), 2);

        wait(state->live()->pollNow());
        state->live()->resumed();
        waitIdle(*state, 20000);
        QCOMPARE(platform->notifier->shown.size(), 0);

        gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("fresh"), QStringLiteral("Fresh"), 1);
        extractor->steps = {{taskAnswer(QStringLiteral("Book the room")), false, {}, {}}};
        wait(state->live()->pollNow());
        QCOMPARE(platform->notifier->shown.size(), 1);
        QCOMPARE(platform->notifier->shown[0].notification.summary, QStringLiteral("1 new task"));
        QCOMPARE(platform->notifier->shown[0].notification.body, QStringLiteral("Book the room"));
        QCOMPARE(errors, QStringList());
    }

    // The window closes while a Sync extracts and the live connection idles: the answer in
    // flight is cancelled, both IMAP connections log out, and nothing starts afterwards.
    void shutdownLogsOutEveryConnection()
    {
        auto extractor = std::make_shared<ScriptedExtractor>();
        syncAndIdle(extractor);
        const qsizetype logouts = proxy->count("LOGOUT");
        // Stored and not extracted yet: the Sync's worker takes it, and its answer waits until
        // it is cancelled.
        wait(db->upsertEmail(storedEmail(QStringLiteral("pending"), kImapKey)));
        wait(state->lists()->reload());
        extractor->holdUntil = [] { return false; };
        const qsizetype asked = extractor->texts.size();
        state->sync()->startResync();
        QVERIFY(state->sync()->hasInFlightSync());
        QTRY_COMPARE_WITH_TIMEOUT(extractor->texts.size(), asked + 1, 20000);

        wait(state->shutdown());
        QVERIFY(!state->sync()->hasInFlightSync());
        QVERIFY(!state->sync()->busy());
        QVERIFY(!state->extraction()->workerRunning());
        QVERIFY(!state->live()->idling());
        QCOMPARE(proxy->count("LOGOUT"), logouts + 2);
        QVERIFY(log.filter(QStringLiteral(" failed: ")).isEmpty());

        state->sync()->startResync();
        state->sync()->startSelectLabel(QStringLiteral("INBOX"));
        QVERIFY(!state->sync()->hasInFlightSync());
        QVERIFY(!state->sync()->busy());
    }

    void freshnessText_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << 20 << QStringLiteral("updated just now");
        QTest::newRow("minutes") << 150 << QStringLiteral("updated 2 min ago");
        QTest::newRow("hours") << 3 * 3600 + 10 << QStringLiteral("updated 3 h ago");
        QTest::newRow("clock moved back") << -30 << QStringLiteral("updated just now");
    }

    void freshnessText()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, text);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QCOMPARE(LiveController::freshnessText(now.addSecs(-secondsAgo), now), text);
    }
};

QTEST_GUILESS_MAIN(TestLive)
#include "test_live.moc"
