// The sync pipeline and the saved session against a fake Gmail REST server, with a scripted
// extractor: generations, the in-flight sync, busy, restore and disconnect.
#include "core/log.h"
#include "platform/config.h"
#include "state/app_state.h"
#include "state/backends.h"
#include "state/fake_gmail.h"
#include "support/fake_platform.h"
#include "support/records.h"
#include "support/scripted_extractor.h"
#include "support/state_checks.h"
#include "support/tracking_vfs.h"
#include "support/wait.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <limits>

using namespace morvell;
using namespace morvell::testing;

namespace {
// Account key of the fake server's signed-in user: the provider name and the address, joined by a
// colon. The session label and the stored rows use it.
const QString kKey = QStringLiteral("gmailApi:ada@example.com");
} // namespace

// init() gives each case a fresh fake platform, fake server, database and scripted extractor.
// statuses collects the distinct status lines shown and log every log line, so cases can check
// what the user saw and that no token was logged.
class TestSync : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> platform;
    // Fake server that the source factory routes every account to. Its request log, listing counts
    // and token endpoint counters are what many assertions read.
    std::unique_ptr<FakeGmail> gmail;
    std::shared_ptr<AppDb> db;
    // Answers extractions from its steps list, and records in texts every text it is given.
    std::shared_ptr<ScriptedExtractor> extractor;
    std::unique_ptr<AppState> state;
    QStringList statuses;
    QStringList log;

    void makeState()
    {
        // A status is recorded only when there is one and it differs from the last, so a cleared
        // status adds nothing and the list reads as the sequence of lines on screen.
        state = std::make_unique<AppState>(db, extractor);
        connect(state->sync(), &SyncController::statusChanged, this, [this] {
            if (state->sync()->hasStatus() &&
                (statuses.isEmpty() || statuses.constLast() != state->sync()->statusText()))
                statuses << state->sync()->statusText();
        });
    }

    // The account carries no address. The tests expect the session label to become kKey after
    // connecting, so the address comes from sign-in.
    std::shared_ptr<Account> gmailAccount() { return std::make_shared<Account>(MailProvider::gmailApi); }

    // Adds count messages to the label with ids prefix0, prefix1, and so on; for example,
    // addInbox(2, "Label_2", "p") adds p0 and p1.
    void addInbox(int count, const QString &label = QStringLiteral("INBOX"),
                  const QString &prefix = QStringLiteral("m"))
    {
        for (int i = 0; i < count; ++i)
            gmail->addMessage(label, prefix + QString::number(i), QStringLiteral("Subject %1").arg(i), 10 * (i + 1));
    }

    // Runs `action` once, the first time the fetch has stored `count` messages.
    void onFetched(int count, std::function<void()> action)
    {
        // The shared flag makes the action run only once, though progressChanged fires for every
        // stored message. The connection stays but does nothing afterwards.
        auto done = std::make_shared<bool>(false);
        connect(state->sync(), &SyncController::progressChanged, this, [this, count, action, done] {
            // Requiring fetching keeps counts seen during extraction or after the fetch from
            // triggering the action.
            if (!*done && state->sync()->fetching() && state->sync()->fetchedCount() == count) {
                *done = true;
                action();
            }
        });
    }

    void waitIdle() { testing::waitIdle(*state, 20000); }

    void verifyListsMatchDatabase() { testing::verifyListsMatchDatabase(*state, *db); }

private Q_SLOTS:
    // Passes everything through until a test plays a full disk.
    void initTestCase() { registerTrackingVfs(); }

    void init()
    {
        platform = std::make_unique<FakePlatform>();
        // No notifier is registered for these cases. The sign-in URL opened during connect goes
        // through this opener, and its requests reach the fake server, whose authorize hits one
        // case counts.
        registerPlatformServices({platform->settings, platform->secureStore, platform->directories,
                                  std::make_shared<RedirectFollowingOpener>()});
        gmail = std::make_unique<FakeGmail>();
        // Every account's source is made by the fake server, so no case reaches a real mail
        // service.
        setSourceFactory([this](std::shared_ptr<Account> account) { return gmail->createSource(std::move(account)); });
        db = wait(AppDb::openFile(platform->dir.filePath(QStringLiteral("sync.db"))));
        extractor = std::make_shared<ScriptedExtractor>();
        statuses.clear();
        log.clear();
        // Log lines are captured so cases can check that no token appears in them.
        setLogSink([this](const QString &line) { log << line; });
        makeState();
    }

    void cleanup()
    {
        // A state must not go while its worker is suspended in an await.
        if (state)
            waitIdle();
        // Global hooks and config overrides are cleared so a case's db.group-ms override or sink
        // does not carry over. The state goes before the database, server and platform it uses.
        setLogSink({});
        setSourceFactory({});
        config::clearOverrides();
        state.reset();
        db.reset();
        gmail.reset();
        platform.reset();
    }

    void fullSyncStoresExtractsAndSavesTheSession()
    {
        addInbox(4);
        // Only one step is scripted. The summary after four e-mails counts one task, so the
        // unscripted extractions yield none.
        extractor->steps = {{taskAnswer(QStringLiteral("Send the slides")), false, 30.0, {}}};
        wait(state->sync()->connectAndSync(gmailAccount()));

        QCOMPARE(statuses.first(), QStringLiteral("Opening sign-in\u2026"));
        QVERIFY(statuses.contains(QStringLiteral("Syncing Inbox\u2026")));
        QCOMPARE(state->sync()->statusText(), QStringLiteral("1 tasks from 4 emails."));
        QVERIFY(!state->sync()->busy());
        QVERIFY(state->session()->connected());
        QCOMPARE(state->session()->accountLabel(), kKey);
        QCOMPARE(state->lists()->labels().size(), 3);
        QCOMPARE(state->sync()->fetchedCount(), 4);
        // The total is optional and is expected to be known, four, once the listing has been read.
        QCOMPARE(state->sync()->fetchTotal(), std::optional<int>(4));
        QCOMPARE(state->extraction()->extractedCount(), 4);
        QCOMPARE(state->extraction()->extractRemaining(), 0);
        verifyListsMatchDatabase();
        QCOMPARE(ids(state->lists()->emails()).size(), 4);
        // Newest first, as the list query orders them.
        QCOMPARE(state->lists()->emails().first().subject, QStringLiteral("Subject 0"));

        QCOMPARE(platform->settings->values.value(AppState::kAcctProviderKey).toString(), QStringLiteral("gmailApi"));
        QCOMPARE(platform->settings->values.value(AppState::kAcctEmailKey).toString(),
                 QStringLiteral("ada@example.com"));
        // The refresh token goes to the secure store; the loop then checks that neither token
        // appears in any log line.
        QCOMPARE(platform->secureStore->values.value(AppState::kRefreshTokenKey), gmail->tokens.refreshToken);
        for (const QString &line : std::as_const(log))
            QVERIFY2(!line.contains(gmail->tokens.refreshToken) && !line.contains(gmail->tokens.accessToken),
                     qPrintable(line));

        // A second sync stores nothing twice and keeps the extraction results.
        gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("new"), QStringLiteral("Fresh"), 1);
        // After the resync, texts holds five: four from the first sync and one for the new
        // message, so no stored e-mail was extracted twice.
        wait(state->sync()->resync());
        QCOMPARE(state->sync()->statusText(), QStringLiteral("1 tasks from 5 emails."));
        QCOMPARE(extractor->texts.size(), 5);
        QCOMPARE(wait(db->info()).emails, 5);
        verifyListsMatchDatabase();
    }

    void busyRefusesASecondConnect()
    {
        addInbox(3);
        std::shared_ptr<Account> first = gmailAccount();
        // Left unawaited, so the first sync is still in flight when the second connect is asked
        // for.
        auto running = state->sync()->connectAndSync(first);
        QVERIFY(state->sync()->busy());
        const int gen = state->sync()->generation();
        // The test expects this connect to return without bumping the generation or replacing the
        // session's account.
        wait(state->sync()->connectAndSync(std::make_shared<Account>(MailProvider::outlook)));
        QCOMPARE(state->sync()->generation(), gen);
        QCOMPARE(state->session()->account(), first);
        wait(running);
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from 3 emails."));
    }

    void failedSignInKeepsTheAccountWithAnError()
    {
        // The token endpoint denies the sign-in. The case expects an error status, an account that
        // is kept but not connected, and no provider saved in the settings.
        gmail->tokens.outcome = FakeTokenEndpoint::Outcome::deny;
        wait(state->sync()->connectAndSync(gmailAccount()));
        QCOMPARE(state->sync()->status().kind(), SyncStatus::Kind::Error);
        QVERIFY(!state->sync()->busy());
        QVERIFY(!state->session()->connected());
        QVERIFY(state->session()->hasAccount());
        QVERIFY(!platform->settings->values.contains(AppState::kAcctProviderKey));
    }

    // A later sync of a label GETs only the messages not stored yet; the stored ones still count
    // toward the total, and one stored but not extracted is extracted.
    void resyncFetchesOnlyNewMessages_data()
    {
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("backFromAnotherLabel");
        QTest::newRow("unchanged") << 0 << false;
        QTest::newRow("two new") << 2 << false;
        QTest::newRow("two new, back from another label") << 2 << true;
    }

    void resyncFetchesOnlyNewMessages()
    {
        QFETCH(int, added);
        QFETCH(bool, backFromAnotherLabel);
        addInbox(4);
        addInbox(1, QStringLiteral("Label_2"), QStringLiteral("p"));
        // The newest e-mail's extraction fails, so it stays stored but pending.
        extractor->steps = {{{}, true, {}, {}}};
        wait(state->sync()->connectAndSync(gmailAccount()));
        QCOMPARE(wait(db->info()).extracted, 3);
        QStringList fresh;
        for (int i = 0; i < added; ++i) {
            fresh << QStringLiteral("new%1").arg(i);
            gmail->addMessage(QStringLiteral("INBOX"), fresh.constLast(), QStringLiteral("Fresh %1").arg(i), 1);
        }
        if (backFromAnotherLabel)
            wait(state->sync()->selectLabel(QStringLiteral("Label_2")));

        // Only requests made after this point, by the resync or the switch back, are inspected.
        const qsizetype before = gmail->server.requests.size();
        if (backFromAnotherLabel)
            wait(state->sync()->selectLabel(QStringLiteral("INBOX")));
        else
            wait(state->sync()->resync());

        QStringList got;
        // Message GETs go to paths under messages/, while the listing goes to the bare path and is
        // left out. With "two new", got must be exactly new0 and new1, never m0 to m3.
        const QByteArray messagePath = "/gmail/v1/users/me/messages/";
        for (const LoopbackRequest &request : gmail->server.requests.mid(before)) {
            if (request.path().startsWith(messagePath))
                got << QString::fromUtf8(request.path().mid(messagePath.size()));
        }
        got.sort();
        QCOMPARE(got, fresh);
        // Stored messages still count: for "two new" the total and fetched count are both six.
        QCOMPARE(state->sync()->fetchTotal(), std::optional<int>(4 + added));
        QCOMPARE(state->sync()->fetchedCount(), 4 + added);
        QCOMPARE(state->lists()->emails().size(), 4 + added);
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from %1 emails.").arg(4 + added));
        // Every e-mail ends extracted, including the one whose first extraction failed, since no
        // later step fails.
        for (const EmailMessage &e : state->lists()->emails())
            QVERIFY2(e.extracted, qPrintable(e.id));
        verifyListsMatchDatabase();
    }

    // Busy going off ends the fetch and extraction phases on screen, though their work goes on.
    void busyGoingOffEndsTheProgressPhases()
    {
        addInbox(4);
        bool bothWhileBusy = false;
        bool fetchingWhileStillBusy = false;
        bool eitherAfter = true;
        bool lineAfter = true;
        int lines = 0;
        // At two fetched, both phases are running. setBusy(true, …) keeps fetching on; then
        // setBusy(false, SyncStatus()) must clear both phase flags and the status line, with one
        // status signal for each of the two calls.
        onFetched(2, [&] {
            bothWhileBusy = state->sync()->fetching() && state->extraction()->extracting();
            QSignalSpy spy(state->sync(), &SyncController::statusChanged);
            state->sync()->setBusy(true, SyncStatus::progress(QStringLiteral("Extracting\u2026")));
            fetchingWhileStillBusy = state->sync()->fetching();
            state->sync()->setBusy(false, SyncStatus());
            eitherAfter = state->sync()->fetching() || state->extraction()->extracting();
            lineAfter = state->sync()->hasStatus();
            lines = int(spy.count());
        });
        wait(state->sync()->connectAndSync(gmailAccount()));
        // The fetch and extraction go on after busy drops, so waitIdle lets them end before the
        // checks and cleanup.
        waitIdle();
        QVERIFY(bothWhileBusy);
        QVERIFY(fetchingWhileStillBusy);
        QVERIFY(!eitherAfter);
        QVERIFY(!lineAfter);
        QCOMPARE(lines, 2);
    }

    // The old fetch stops before its next store and writes no line; the new label's fetch runs.
    void labelSwitchDuringAFetch()
    {
        addInbox(6);
        addInbox(2, QStringLiteral("Label_2"), QStringLiteral("p"));
        // The switch starts after two of the six inbox messages are stored.
        onFetched(2, [this] { state->sync()->startSelectLabel(QStringLiteral("Label_2")); });
        wait(state->sync()->connectAndSync(gmailAccount()));
        waitIdle();

        // Two: only the inbox messages stored before the switch remain, so the old fetch stored
        // none of the other four.
        QCOMPARE(wait(db->emails(kKey, QStringLiteral("INBOX"))).size(), 2);
        QCOMPARE(state->lists()->selectedLabelId(), QStringLiteral("Label_2"));
        QCOMPARE(state->lists()->selectedLabelName(), QStringLiteral("Project 2"));
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from 2 emails."));
        // Exactly one summary line, the new label's; the stopped inbox fetch wrote none.
        QCOMPARE(statuses.filter(QStringLiteral(" tasks from ")).size(), 1);
        QVERIFY(statuses.contains(QStringLiteral("Syncing Project 2\u2026")));
        QCOMPARE(ids(state->lists()->emails()).size(), 2);
        // Listed ids end with the server id after the account part; p0 is the label's first
        // message.
        QVERIFY(ids(state->lists()->emails()).first().endsWith(QStringLiteral(":p0")));
        verifyListsMatchDatabase();
    }

    // Only the later of two quick switches fetches; the earlier never starts its body.
    void twoQuickSwitches()
    {
        addInbox(5);
        addInbox(2, QStringLiteral("Label_2"), QStringLiteral("p"));
        addInbox(3, QStringLiteral("Label_3"), QStringLiteral("q"));
        // Both switches are asked for at once, while the inbox fetch has stored one message.
        onFetched(1, [this] {
            state->sync()->startSelectLabel(QStringLiteral("Label_2"));
            state->sync()->startSelectLabel(QStringLiteral("Label_3"));
        });
        wait(state->sync()->connectAndSync(gmailAccount()));
        waitIdle();

        // Label_2 was never listed, and Label_3 exactly once.
        QCOMPARE(gmail->listings(QStringLiteral("Label_2")), 0);
        QCOMPARE(gmail->listings(QStringLiteral("Label_3")), 1);
        QCOMPARE(state->lists()->selectedLabelId(), QStringLiteral("Label_3"));
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from 3 emails."));
        QCOMPARE(statuses.filter(QStringLiteral(" tasks from ")).size(), 1);
        verifyListsMatchDatabase();
    }

    // A label with stored mail from before but nothing new in the window shows an empty list.
    void labelWithoutNewMailStaysEmpty()
    {
        addInbox(2);
        wait(state->sync()->connectAndSync(gmailAccount()));
        EmailMessage old = state->lists()->emails().first();
        old.id = QStringLiteral("stored-earlier");
        old.label = QStringLiteral("Label_3");
        // This row exists only in the file, under an id the server never had.
        wait(db->upsertEmail(old));
        wait(state->sync()->selectLabel(QStringLiteral("Label_3")));
        QVERIFY(state->lists()->emails().isEmpty());
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from 0 emails."));

        // The first stored message of the label brings in every stored one.
        gmail->addMessage(QStringLiteral("Label_3"), QStringLiteral("q-new"), QStringLiteral("New"), 1);
        wait(state->sync()->selectLabel(QStringLiteral("Label_3")));
        // Two: the new message plus the row stored earlier.
        QCOMPARE(state->lists()->emails().size(), 2);
        verifyListsMatchDatabase();
    }

    // Nothing of a disconnected account is stored after its wipe, and its session is gone.
    void disconnectDuringASync()
    {
        addInbox(6);
        // Three steps are scripted so extractions are still running when the disconnect starts at
        // three fetched.
        extractor->steps = {{taskAnswer(QStringLiteral("A")), false, 10.0, {}},
                            {taskAnswer(QStringLiteral("B")), false, 10.0, {}},
                            {taskAnswer(QStringLiteral("C")), false, 10.0, {}}};
        // A pre-stored token, so the check below shows that the disconnect removes it as well.
        platform->secureStore->values.insert(AppState::kRefreshTokenKey, QStringLiteral("old"));
        onFetched(3, [this] { state->session()->startDisconnect(); });
        wait(state->sync()->connectAndSync(gmailAccount()));
        waitIdle();

        // The wipe leaves no account, nothing busy, empty lists, no rows in the file and no saved
        // session keys.
        QVERIFY(!state->session()->hasAccount());
        QVERIFY(!state->sync()->busy());
        QVERIFY(state->lists()->emails().isEmpty() && state->lists()->tasks().isEmpty() &&
                state->lists()->labels().isEmpty());
        const AppDb::Info info = wait(db->info());
        QCOMPARE(info.emails, 0);
        QCOMPARE(info.tasks, 0);
        QVERIFY(!platform->settings->values.contains(AppState::kAcctProviderKey));
        QVERIFY(!platform->settings->values.contains(AppState::kAcctEmailKey));
        QVERIFY(!platform->secureStore->values.contains(AppState::kRefreshTokenKey));
        // The stream was dropped: the remaining messages were never asked for.
        QVERIFY(gmail->server.requestsTo("/gmail/v1/users/me/messages/m5").isEmpty());
    }

    // A label picked on one account is not the next account's: the sample inbox is listed and
    // extracted under the inbox it is stored in.
    void anotherAccountStartsAtTheInbox()
    {
        addInbox(2);
        gmail->addMessage(QStringLiteral("Label_3"), QStringLiteral("q1"), QStringLiteral("Quarterly"), 5);
        wait(state->sync()->connectAndSync(gmailAccount()));
        wait(state->sync()->selectLabel(QStringLiteral("Label_3")));
        QCOMPARE(state->lists()->emails().size(), 1);
        // Disconnecting from Label_3 must not carry that label into the sample inbox loaded next.
        wait(state->sync()->disconnect());

        wait(state->loadSampleInbox());
        QCOMPARE(state->lists()->selectedLabelId(), QStringLiteral("INBOX"));
        // All five sample e-mails are listed and extracted under INBOX, with the summary to match.
        QCOMPARE(state->lists()->emails().size(), 5);
        QCOMPARE(state->extraction()->extractedCount(), 5);
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from 5 emails."));
    }

    // The companion picks its label before the account connects (sync --label): that label is
    // the one synced, not the inbox.
    void labelPickedBeforeTheAccountIsSynced()
    {
        addInbox(2);
        gmail->addMessage(QStringLiteral("Label_3"), QStringLiteral("q1"), QStringLiteral("Quarterly"), 5);
        // Chosen while no account is connected; the connect that follows must list Label_3 once
        // and INBOX never.
        wait(state->sync()->selectLabel(QStringLiteral("Label_3")));
        wait(state->sync()->connectAndSync(gmailAccount()));
        QCOMPARE(state->lists()->selectedLabelId(), QStringLiteral("Label_3"));
        QCOMPARE(gmail->listings(QStringLiteral("Label_3")), 1);
        QCOMPARE(gmail->listings(QStringLiteral("INBOX")), 0);
        // The stored id joins the account's address and the server's message id.
        QCOMPARE(ids(state->lists()->emails()), QStringList{QStringLiteral("ada@example.com:q1")});
        QCOMPARE(wait(db->emails(kKey, QStringLiteral("Label_3"))).size(), 1);
    }

    // A disconnect while the first message's list is read: the row it brought is not stored
    // after the wipe.
    void disconnectDuringTheFirstListRead()
    {
        addInbox(3);
        auto done = std::make_shared<bool>(false);
        // Fires on the first list change while the fetch is running and nothing is stored yet,
        // which is while the listing is read.
        connect(state->lists(), &MailLists::emailsChanged, this, [this, done] {
            if (!*done && state->sync()->fetching() && state->sync()->fetchedCount() == 0) {
                *done = true;
                state->session()->startDisconnect();
            }
        });
        wait(state->sync()->connectAndSync(gmailAccount()));
        waitIdle();
        // Confirms the hook fired, so the zero count below is not just a sync that never got that
        // far.
        QVERIFY(*done);
        QVERIFY(!state->session()->hasAccount());
        QCOMPARE(wait(db->info()).emails, 0);
    }

    // Sync pressed twice while a restored account with a dead token signs in again in the
    // browser: one sign-in, and the run that signed in is the one that fetches and extracts.
    void secondSyncDuringASignInIsRefused()
    {
        addInbox(2);
        // A saved session with a token the server rejects on refresh, so init's silent reconnect
        // fails and a browser sign-in is needed.
        platform->settings->values.insert(AppState::kAcctProviderKey, QStringLiteral("gmailApi"));
        platform->settings->values.insert(AppState::kAcctEmailKey, QStringLiteral("ada@example.com"));
        platform->secureStore->values.insert(AppState::kRefreshTokenKey, QStringLiteral("1//revoked"));
        gmail->tokens.refreshStatus = 400;
        wait(state->init());
        // Waits until init's silent refresh has been tried and the state is idle, before Sync is
        // pressed.
        QVERIFY(QTest::qWaitFor([this] { return gmail->tokens.refreshes > 0; }, 10000));
        waitIdle();

        // The second startResync comes while the first is busy signing in. One authorize hit shows
        // it started no second sign-in.
        state->sync()->startResync();
        QVERIFY(state->sync()->busy());
        state->sync()->startResync();
        waitIdle();
        QCOMPARE(gmail->tokens.authorizeHits, 1);
        QVERIFY(state->session()->connected());
        // The new sign-in's refresh token replaces the rejected one.
        QCOMPARE(platform->secureStore->values.value(AppState::kRefreshTokenKey), gmail->tokens.refreshToken);
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from 2 emails."));
        // Both inbox e-mails are extracted by the run that signed in.
        QCOMPARE(wait(db->info()).extracted, 2);
    }

    // A stored session: which settings and secure-store entries bring an account back, with its
    // stored rows on screen and its source serving the very account the state holds; the silent
    // reconnect fails quietly.
    void restoreSession_data()
    {
        QTest::addColumn<QVariant>("provider");
        QTest::addColumn<QVariant>("email");
        QTest::addColumn<QVariant>("token"); // invalid: no entry
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<QString>("restored"); // account key, empty for none
        const QVariant none;
        const QVariant addr = QStringLiteral("ada@example.com");
        const QVariant token = QStringLiteral("1//stored");
        QTest::newRow("full session") << QVariant(QStringLiteral("gmailApi")) << addr << token << false << kKey;
        QTest::newRow("outlook") << QVariant(QStringLiteral("outlook")) << addr << token << false
                                 << "outlook:ada@example.com";
        // Without a token entry, nothing is restored.
        QTest::newRow("no token") << QVariant(QStringLiteral("outlook")) << addr << none << false << "";
        // An empty token counts as none.
        QTest::newRow("empty token") << QVariant(QStringLiteral("gmailApi")) << addr << QVariant(QString()) << false
                                     << "";
        // A secure store that fails to read restores nothing.
        QTest::newRow("secure store unreachable")
            << QVariant(QStringLiteral("gmailApi")) << addr << token << true << "";
        QTest::newRow("no provider") << none << addr << token << false << "";
        QTest::newRow("no address") << QVariant(QStringLiteral("gmailApi")) << none << token << false << "";
        // An unrecognized provider text is expected to restore under the kKey form.
        QTest::newRow("unknown provider text") << QVariant(QStringLiteral("aol")) << addr << token << false << kKey;
    }

    void restoreSession()
    {
        QFETCH(QVariant, provider);
        QFETCH(QVariant, email);
        QFETCH(QVariant, token);
        QFETCH(bool, readFails);
        QFETCH(QString, restored);
        // One e-mail, marked extracted, and one task stored under kKey, so a restore under kKey
        // shows one of each and any other key shows none.
        wait(db->upsertEmail(storedEmail(QStringLiteral("kept"), kKey)));
        wait(db->markExtracted(QStringLiteral("kept")));
        wait(db->saveTask(storedTask(QStringLiteral("kept"), kKey)));
        if (provider.isValid())
            platform->settings->values.insert(AppState::kAcctProviderKey, provider);
        if (email.isValid())
            platform->settings->values.insert(AppState::kAcctEmailKey, email);
        if (token.isValid())
            platform->secureStore->values.insert(AppState::kRefreshTokenKey, token.toString());
        platform->secureStore->failReads = readFails;
        // The token endpoint answers 400 to the silent refresh, which must end without a status
        // line and with the session not connected.
        gmail->tokens.refreshStatus = 400; // the silent reconnect fails quietly
        wait(state->init());
        QCOMPARE(state->session()->accountLabel(), restored);
        QVERIFY(!state->sync()->hasStatus());
        if (!restored.isEmpty()) {
            const std::shared_ptr<Account> account = state->session()->account();
            // The restored account carries the stored refresh token and a null password.
            QCOMPARE(account->refreshToken, token.toString());
            QVERIFY(account->password.isNull());
            QVERIFY(state->session()->source());
            // Pointer equality: the source serves the very account object the session holds.
            QCOMPARE(state->session()->source()->account(), account);
            const int rows = restored == kKey ? 1 : 0;
            QCOMPARE(state->lists()->emails().size(), rows);
            QCOMPARE(state->lists()->tasks().size(), rows);
        }
        waitIdle();
        QVERIFY(!state->sync()->hasStatus());
        QVERIFY(!state->session()->connected());
    }

    // A rejected token: the stored data shows, no error line, not connected; pending e-mails of
    // the restored account are extracted without fetching.
    void restoredSessionWithARejectedToken()
    {
        platform->settings->values.insert(AppState::kAcctProviderKey, QStringLiteral("gmailApi"));
        platform->settings->values.insert(AppState::kAcctEmailKey, QStringLiteral("ada@example.com"));
        platform->secureStore->values.insert(AppState::kRefreshTokenKey, QStringLiteral("1//revoked"));
        gmail->tokens.refreshStatus = 400;
        wait(db->upsertEmail(storedEmail(QStringLiteral("kept"), kKey)));
        // The stored e-mail is not extracted. The one scripted step answers a task, giving one
        // task from one e-mail without any fetch.
        extractor->steps = {{taskAnswer(QStringLiteral("Reply")), false, 20.0, {}}};

        wait(state->init());
        QCOMPARE(ids(state->lists()->emails()), QStringList{QStringLiteral("kept")});
        // Waits until the refresh has been tried and the state is no longer busy.
        QVERIFY(QTest::qWaitFor([this] { return gmail->tokens.refreshes > 0 && !state->sync()->busy(); }, 10000));
        waitIdle();
        QVERIFY(!state->session()->connected());
        QVERIFY(state->lists()->labels().isEmpty());
        QVERIFY(statuses.contains(QStringLiteral("Extracting\u2026")));
        QCOMPARE(state->sync()->statusText(), QStringLiteral("1 tasks from 1 emails."));
        // No listing and no message GET was made.
        QVERIFY(gmail->server.requestsTo("/gmail/v1/users/me/messages").isEmpty());
        // The rejected token must not appear in any log line.
        QVERIFY(log.filter(QStringLiteral("1//revoked")).isEmpty());
        verifyListsMatchDatabase();
    }

    // The silent reconnect of a restored session, and the fetch of the mail that came while the
    // program was closed; a refresh token the provider rotates on the way must reach the secure
    // store, or the next start signs in with a dead one.
    void restoredSessionReconnectsSilently_data()
    {
        QTest::addColumn<QString>("rotated");
        // An empty value means the server keeps the same refresh token; otherwise it hands back
        // the rotated one.
        QTest::newRow("same refresh token") << QString();
        QTest::newRow("rotated refresh token") << "1//rotated-on-refresh";
    }

    void restoredSessionReconnectsSilently()
    {
        QFETCH(QString, rotated);
        // The server's current token is saved, so the silent refresh succeeds.
        const QString first = gmail->tokens.refreshToken;
        platform->settings->values.insert(AppState::kAcctProviderKey, QStringLiteral("gmailApi"));
        platform->settings->values.insert(AppState::kAcctEmailKey, QStringLiteral("ada@example.com"));
        platform->secureStore->values.insert(AppState::kRefreshTokenKey, first);
        gmail->tokens.rotatedRefresh = rotated;
        wait(db->upsertEmail(storedEmail(QStringLiteral("kept"), kKey)));
        wait(db->markExtracted(QStringLiteral("kept")));
        addInbox(2);
        wait(state->init());
        QCOMPARE(ids(state->lists()->emails()), QStringList{QStringLiteral("kept")});
        QVERIFY(QTest::qWaitFor([this] { return state->session()->connected(); }, 10000));
        // Three: the kept row plus the two new inbox messages.
        QVERIFY(QTest::qWaitFor([this] { return state->lists()->emails().size() == 3; }, 10000));
        waitIdle();
        QCOMPARE(state->lists()->labels().size(), 3);
        // No authorize hit means no browser sign-in happened; the refresh alone connected.
        QCOMPARE(gmail->tokens.authorizeHits, 0);
        QVERIFY(gmail->tokens.refreshes > 0);
        QCOMPARE(state->sync()->status().kind(), SyncStatus::Kind::Done);
        QVERIFY(!state->sync()->offline());
        verifyListsMatchDatabase();
        const QString expected = rotated.isEmpty() ? first : rotated;
        QCOMPARE(platform->secureStore->values.value(AppState::kRefreshTokenKey), expected);
        // Whichever token is stored must not appear in the log.
        QVERIFY(log.filter(expected).isEmpty());
    }

    // A restored session whose server cannot be reached keeps its stored mail and says only that
    // it is offline, until a sync gets through; a rejected token is no "offline".
    void restoredSessionWhileOffline_data()
    {
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<bool>("offline");
        // 503 on refresh counts as offline, while a rejected token (400) does not.
        QTest::newRow("server unreachable") << 503 << true;
        QTest::newRow("token rejected") << 400 << false;
    }
    void restoredSessionWhileOffline()
    {
        QFETCH(int, refreshStatus);
        QFETCH(bool, offline);
        platform->settings->values.insert(AppState::kAcctProviderKey, QStringLiteral("gmailApi"));
        platform->settings->values.insert(AppState::kAcctEmailKey, QStringLiteral("ada@example.com"));
        platform->secureStore->values.insert(AppState::kRefreshTokenKey, gmail->tokens.refreshToken);
        wait(db->upsertEmail(storedEmail(QStringLiteral("kept"), kKey)));
        wait(db->markExtracted(QStringLiteral("kept")));
        addInbox(2);
        gmail->tokens.refreshStatus = refreshStatus;
        wait(state->init());
        QVERIFY(QTest::qWaitFor([this] { return gmail->tokens.refreshes > 0; }, 10000));
        waitIdle();
        // Either way, the stored row stays listed, no status line shows and the session is not
        // connected.
        QCOMPARE(state->sync()->offline(), offline);
        QVERIFY(!state->session()->connected());
        QVERIFY(!state->sync()->hasStatus());
        QCOMPARE(ids(state->lists()->emails()), QStringList{QStringLiteral("kept")});
        if (!offline)
            return;
        // Once the server answers again, a resync clears offline and brings in the two new
        // messages.
        gmail->tokens.refreshStatus = 200;
        wait(state->sync()->resync());
        QVERIFY(!state->sync()->offline());
        QCOMPARE(state->lists()->emails().size(), 3);
    }

    // A label switch whose fetch fails: the label's stored rows come back from the file, one
    // error line ends the run, and the session counts as not connected.
    void labelSwitchWhoseFetchFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("listing not found") << 404 << "Error: Exception: ";
        QTest::newRow("token revoked") << 401 << "Error: Session expired";
    }

    void labelSwitchWhoseFetchFails()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        addInbox(2);
        addInbox(2, QStringLiteral("Label_2"), QStringLiteral("p"));
        wait(state->sync()->connectAndSync(gmailAccount()));
        // Visiting Label_2 and returning stores Label_2's rows, so the failing switch later has
        // rows to show from the file.
        wait(state->sync()->selectLabel(QStringLiteral("Label_2")));
        wait(state->sync()->selectLabel(QStringLiteral("INBOX")));
        QVERIFY(state->session()->connected());
        // From here on, only the failing switch's lines are recorded.
        statuses.clear();

        // For 401, the refresh also fails, which is expected to give the "Session expired" error.
        if (status == 401)
            gmail->tokens.refreshStatus = 400;
        // The next listing request gets this queued error response.
        gmail->server.queue(
            "/gmail/v1/users/me/messages",
            {status, QByteArray(R"({"error":{"code":)") + QByteArray::number(status) + "}}", "application/json", {}});
        wait(state->sync()->selectLabel(QStringLiteral("Label_2")));
        QVERIFY2(state->sync()->statusText().startsWith(error), qPrintable(state->sync()->statusText()));
        QVERIFY(statuses.filter(QStringLiteral(" tasks from ")).isEmpty());
        QVERIFY(!state->sync()->busy());
        QVERIFY(!state->session()->connected());
        QCOMPARE(state->lists()->selectedLabelId(), QStringLiteral("Label_2"));
        // Label_2 stays selected with its two stored rows, read back from the file.
        QCOMPARE(state->lists()->emails().size(), 2);
        verifyListsMatchDatabase();
    }

    void disconnectWipesOnlyThatAccount()
    {
        addInbox(2);
        wait(state->sync()->connectAndSync(gmailAccount()));
        EmailMessage other = state->lists()->emails().first();
        other.id = QStringLiteral("other");
        other.account = QStringLiteral("outlook:bob@example.com");
        // A row under another account's key, which the disconnect must leave alone: one e-mail
        // remains.
        wait(db->upsertEmail(other));
        wait(state->sync()->disconnect());
        QVERIFY(!state->session()->hasAccount());
        QVERIFY(!state->sync()->hasStatus());
        QCOMPARE(wait(db->info()).emails, 1);
        QVERIFY(platform->settings->values.isEmpty() ||
                !platform->settings->values.contains(AppState::kAcctProviderKey));
    }

    void syncWindowIsStoredAndResyncs()
    {
        addInbox(2);
        wait(state->sync()->connectAndSync(gmailAccount()));
        const int listingsBefore = gmail->listings(QStringLiteral("INBOX"));
        // The new window is saved in the settings and triggers one more inbox listing, whose
        // search query is newer_than:30d.
        wait(state->sync()->setSyncWindow(30));
        QCOMPARE(state->sync()->syncWindowDays(), 30);
        QCOMPARE(platform->settings->values.value(AppState::kSyncWindowDaysKey).toInt(), 30);
        QCOMPARE(gmail->listings(QStringLiteral("INBOX")), listingsBefore + 1);
        const LoopbackRequest last = gmail->server.requestsTo("/gmail/v1/users/me/messages").constLast();
        QCOMPARE(last.queryValue(QStringLiteral("q")), QStringLiteral("newer_than:30d"));
        QCOMPARE(state->lists()->emails().size(), 2);
    }

    // A fault mid-sync: one error line, nothing stored twice or lost, the next sync completes.
    void faultMidSync_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        // Four queued 503 responses answer the listing requests in turn.
        QTest::newRow("503 storm on the listing") << "storm"
                                                  << "Error: Exception: ";
        QTest::newRow("refresh token revoked mid-fetch") << "revoked"
                                                         << "Error: Session expired";
    }

    void faultMidSync()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        addInbox(5);
        wait(state->sync()->connectAndSync(gmailAccount()));
        QCOMPARE(wait(db->info()).emails, 5);
        for (int i = 5; i < 9; ++i)
            gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("n%1").arg(i), QStringLiteral("New %1").arg(i),
                              1);

        if (fault == QLatin1String("storm")) {
            for (int i = 0; i < 4; ++i)
                gmail->server.queue("/gmail/v1/users/me/messages",
                                    {503, R"({"error":{"code":503}})", "application/json", {}});
        } else {
            // After two new messages are stored, refresh is rejected and every message GET gets
            // 401, so the sync ends with "Session expired".
            onFetched(2, [this] {
                gmail->tokens.refreshStatus = 400;
                for (const char *id : {"n5", "n6", "n7", "n8", "m0", "m1", "m2", "m3", "m4"})
                    gmail->server.queue(QByteArray("/gmail/v1/users/me/messages/") + id,
                                        {401, R"({"error":{"code":401}})", "application/json", {}});
            });
        }
        wait(state->sync()->resync());
        QVERIFY2(state->sync()->statusText().startsWith(error), qPrintable(state->sync()->statusText()));
        QVERIFY(!state->session()->connected());
        QVERIFY(!state->sync()->busy());
        const qint64 kept = wait(db->info()).emails;
        // The five earlier messages are kept, plus any of the four new ones stored before the
        // fault, but never all nine.
        QVERIFY(kept >= 5 && kept < 9);
        verifyListsMatchDatabase();

        // With refresh accepted again, the next resync stores the rest and reports nine.
        gmail->tokens.refreshStatus = 200;
        wait(state->sync()->resync());
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from 9 emails."));
        QCOMPARE(wait(db->info()).emails, 9);
        verifyListsMatchDatabase();
    }

    // A label id with quotes and non-ASCII reaches the server intact.
    void labelIdIsSentSafely()
    {
        // A label id with quotes, an ampersand, an equals sign and a non-ASCII letter. A single
        // listing for that exact id shows it reached the server as one value.
        const QString label = QString::fromUtf8("Label_\"x\"&q=ü");
        gmail->addMessage(label, QStringLiteral("odd"), QStringLiteral("Odd"), 1);
        addInbox(1);
        wait(state->sync()->connectAndSync(gmailAccount()));
        wait(state->sync()->selectLabel(label));
        QCOMPARE(gmail->listings(label), 1);
        QCOMPARE(state->lists()->emails().size(), 1);
    }

    // A worker still extracting when a newer sync starts (the start-up backlog at a label click,
    // or the worker a failed fetch left running at the next Sync or live update) stops after its
    // current e-mail; the newer sync then extracts every pending e-mail of its list before its
    // summary says it is done.
    void newerSyncExtractsWhatAnOvertakenWorkerLeft_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("label click during the start-up backlog") << "backlog";
        QTest::newRow("Sync after a failed fetch") << "sync";
        QTest::newRow("live update after a dropped one") << "live";
    }

    void newerSyncExtractsWhatAnOvertakenWorkerLeft()
    {
        QFETCH(QString, first);
        addInbox(2);
        addInbox(2, QStringLiteral("Label_2"), QStringLiteral("p"));
        wait(state->sync()->connectAndSync(gmailAccount()));
        // Three stored, unextracted e-mails form the backlog a worker is left extracting.
        for (const char *id : {"b0", "b1", "b2"})
            wait(db->upsertEmail(storedEmail(QString::fromLatin1(id), kKey)));
        wait(state->lists()->reload());
        gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("fresh"), QStringLiteral("Fresh"), 1);

        // The first worker's answers wait until a newer sync than the first run has begun its
        // fetch (the first run's generation is known once it has started).
        auto firstGen = std::make_shared<int>(first == QLatin1String("backlog") ? state->sync()->generation()
                                                                                : std::numeric_limits<int>::max());
        auto released = std::make_shared<bool>(false);
        // Releases the held extractor once a sync with a higher generation than the first run is
        // fetching.
        connect(state->sync(), &SyncController::progressChanged, this, [this, firstGen, released] {
            *released = *released || (state->sync()->generation() > *firstGen && state->sync()->fetching());
        });
        // The extractor's answers are held until released, so the first worker is still busy when
        // the newer sync starts.
        extractor->holdUntil = [released] { return *released; };
        const auto listingFails = [this] {
            gmail->server.queue("/gmail/v1/users/me/messages",
                                {404, R"({"error":{"code":404}})", "application/json", {}});
        };
        if (first == QLatin1String("backlog")) {
            extractor->steps = {
                {{}, false, {}, [this] { state->sync()->startSelectLabel(QStringLiteral("Label_2")); }}};
            QVERIFY(wait(state->sync()->extractPending()));
        } else if (first == QLatin1String("sync")) {
            // The listing fails, so the resync ends with an error while its worker keeps
            // extracting.
            listingFails();
            wait(state->sync()->resync());
            QCOMPARE(state->sync()->status().kind(), SyncStatus::Kind::Error);
            QVERIFY(state->extraction()->workerRunning());
            *firstGen = state->sync()->generation();
            wait(state->sync()->resync());
        } else {
            listingFails();
            const quint64 session = state->session()->session();
            // The failing listing makes the first live update throw, leaving its worker running.
            QVERIFY_THROWS_EXCEPTION(Error, wait(state->sync()->liveUpdate(state->session()->source(), session)));
            QVERIFY(state->extraction()->workerRunning());
            *firstGen = state->sync()->generation();
            QVERIFY(wait(state->sync()->liveUpdate(state->session()->source(), session)));
        }
        waitIdle();

        QVERIFY(*released);
        QCOMPARE(state->sync()->status().kind(), SyncStatus::Kind::Done);
        const QList<EmailMessage> &listed = state->lists()->emails();
        // Label_2 holds two messages. The inbox holds six: its two messages, the fresh one and the
        // three backlog rows.
        QCOMPARE(listed.size(), first == QLatin1String("backlog") ? 2 : 6);
        for (const EmailMessage &e : listed)
            QVERIFY2(e.extracted, qPrintable(e.id));
        QCOMPARE(state->extraction()->extractRemaining(), 0);
        verifyListsMatchDatabase();
    }

    // A Sync, a label click or a timer resync asked for while a disconnect wipes the account
    // cannot bring it back: nothing is stored after the wipe and the saved session stays gone.
    void syncDuringADisconnectCannotUndoIt_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("Sync pressed") << "sync";
        QTest::newRow("label clicked") << "label";
        QTest::newRow("timer resync") << "poll";
    }

    void syncDuringADisconnectCannotUndoIt()
    {
        QFETCH(QString, during);
        addInbox(2);
        addInbox(1, QStringLiteral("Label_2"), QStringLiteral("p"));
        wait(state->sync()->connectAndSync(gmailAccount()));
        QVERIFY(platform->secureStore->values.contains(AppState::kRefreshTokenKey));
        gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("fresh"), QStringLiteral("Fresh"), 1);
        // A poll requires the live controller to be active.
        if (during == QLatin1String("poll"))
            state->live()->setActive(true);

        // Not awaited, so the disconnect is still busy when the sync, label click or poll is asked
        // for.
        QCoro::Task<> disconnecting = state->sync()->disconnect();
        QVERIFY(state->sync()->busy());
        std::optional<QCoro::Task<>> polling;
        if (during == QLatin1String("sync"))
            state->sync()->startResync();
        else if (during == QLatin1String("label"))
            state->sync()->startSelectLabel(QStringLiteral("Label_2"));
        else
            polling.emplace(state->live()->pollNow());
        // The disconnect is awaited first, then the poll, so the poll ends after the wipe.
        wait(std::move(disconnecting));
        if (polling)
            wait(std::move(*polling));
        waitIdle();

        QVERIFY(!state->session()->hasAccount());
        QVERIFY(!state->sync()->busy());
        QCOMPARE(wait(db->info()).emails, 0);
        QCOMPARE(wait(db->info()).tasks, 0);
        QVERIFY(!platform->settings->values.contains(AppState::kAcctProviderKey));
        QVERIFY(!platform->settings->values.contains(AppState::kAcctEmailKey));
        QVERIFY(!platform->secureStore->values.contains(AppState::kRefreshTokenKey));
        QVERIFY(state->lists()->emails().isEmpty());
    }

    // The disk fills up as a fetch ends: its messages are lost and the sync says so. With room
    // again, the next Sync is not told of that loss a second time: it stores them and ends with
    // its summary.
    void fullDiskAtTheFetchsEndIsReportedOnce()
    {
        addInbox(2);
        wait(state->sync()->connectAndSync(gmailAccount()));
        for (int i = 0; i < 3; ++i)
            gmail->addMessage(QStringLiteral("INBOX"), QStringLiteral("n%1").arg(i), QStringLiteral("New %1").arg(i),
                              1);
        // Only the fetch writes, and its messages wait in one group until its end.
        config::setOverride(QStringLiteral("db.group-ms"), QStringLiteral("600000"));
        // With extraction off, no extraction write lands in the file while it is full.
        state->extraction()->setEnabled(false);
        // Resets logFull even when a check below returns early.
        const auto reset = qScopeGuard([] { logFull = false; });
        // Zeroed so that a positive count shows a write was actually refused during this resync.
        refusedWrites = 0;
        logFull = true;
        wait(state->sync()->resync());
        logFull = false;
        QVERIFY(refusedWrites > 0);
        QCOMPARE(state->sync()->status().kind(), SyncStatus::Kind::Error);
        // Two: none of the three new messages was stored.
        QCOMPARE(wait(db->info()).emails, 2);

        state->extraction()->setEnabled(true);
        wait(state->sync()->resync());
        // Five: the two earlier messages plus the three lost before, now stored and extracted.
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from 5 emails."));
        QCOMPARE(wait(db->info()).emails, 5);
        QCOMPARE(wait(db->info()).extracted, 5);
        verifyListsMatchDatabase();
    }
};

// Runs under QCoreApplication, whose event loop drives the fake server and the state's coroutines.
QTEST_GUILESS_MAIN(TestSync)
#include "test_sync.moc"
