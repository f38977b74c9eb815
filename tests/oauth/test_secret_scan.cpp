#include "core/errors.h"
#include "core/log.h"
#include "data/app_db.h"
#include "email/dovecot/dovecot_server.h"
#include "email/gmail_api_source.h"
#include "email/imap/imap_source.h"
#include "platform/config.h"
#include "platform/desktop_services.h"
#include "state/app_state.h"
#include "state/backends.h"
#include "state/fake_gmail.h"
#include "support/fake_http_server.h"
#include "support/fake_platform.h"
#include "support/imap_config.h"
#include "support/scripted_extractor.h"
#include "support/state_checks.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QSettings>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace morvell;
using namespace morvell::testing;

namespace {
const QByteArray kList = "/gmail/v1/users/me/messages";
const QByteArray kMessage = "/gmail/v1/users/me/messages/";
const QString kImapUser = QStringLiteral("me@example.com");
const QString kImapPassword = QStringLiteral("imap-app-password-7f3a");
const QString kClientSecret = QStringLiteral("client-secret-9c1e");

QCoro::Task<int> storeAll(EmailSource &source, std::shared_ptr<AppDb> db)
{
    int stored = 0;
    auto stream = source.fetchRecent(QStringLiteral("INBOX"), 30, {});
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        const EmailMessage message = *it;
        co_await db->upsertEmail(message);
        ++stored;
        co_await ++it;
    }
    co_return stored;
}

// Every file under `home` (the key store's own files excepted) is free of every secret.
void verifyNoSecretUnder(const QString &home, const QStringList &secrets)
{
    for (const QString &secret : secrets)
        QVERIFY2(secret.size() >= 8, qPrintable(QStringLiteral("secret too short to scan for: ") + secret));
    int scanned = 0;
    QDirIterator files(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.contains(QStringLiteral("/.local/share/keyrings/")))
            continue;
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = file.readAll();
        for (const QString &secret : secrets)
            QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(path + QStringLiteral(" holds ") + secret));
        ++scanned;
    }
    QVERIFY(scanned >= 2); // the log and the database at least
}

QStringList signInSecrets(const FakeHttpServer &server, const FakeTokenEndpoint &tokens)
{
    const auto exchange = server.requestsTo("/token").constFirst();
    const QUrlQuery authorize(
        QString::fromLatin1(server.requestsTo("/authorize").constFirst().target).section(QLatin1Char('?'), 1));
    return {tokens.accessToken,
            tokens.refreshToken,
            tokens.refreshedAccess,
            formFields(exchange.body).value(QStringLiteral("code")),
            formFields(exchange.body).value(QStringLiteral("code_verifier")),
            authorize.queryItemValue(QStringLiteral("state"))};
}

// The test Dovecot with one message for the IMAP user, aimed at by the Gmail IMAP settings.
bool startDovecot(DovecotServer &dovecot)
{
    const QString started = dovecot.start({{QStringLiteral("alternative.eml"), 2}}, {{kImapUser, kImapPassword}});
    if (!started.isEmpty()) {
        qWarning("%s", qPrintable(started));
        return false;
    }
    pointGmailImapAt(dovecot.port(), dovecot.caFile());
    return true;
}

// Points the standard folders (settings, data, cache) into `home` for the rest of the test.
void useHome(const QString &home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
}
} // namespace

// After a browser sign-in (with a silent refresh on the way) and an IMAP sync, every file the
// run left under the home folder — the debug log and the database among them — is free of
// tokens, the authorisation code, the PKCE verifier, the state, the client secret and the
// password. (The key store's own files are where the refresh token belongs; the fakes keep it
// in memory here.)
class TestSecretScan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingSecretIsLeftOnDisk()
    {
        FakePlatform platform;
        registerPlatformServices({platform.settings, platform.secureStore, platform.directories,
                                  std::make_shared<RedirectFollowingOpener>()});
        const QString home = platform.dir.path();
        QFile debugLog(home + QStringLiteral("/debug.log"));
        QVERIFY(debugLog.open(QIODevice::WriteOnly | QIODevice::Append));
        setLogSink([&debugLog](const QString &line) {
            debugLog.write(line.toUtf8() + '\n');
            debugLog.flush();
        });
        auto db = wait(AppDb::open());

        // Gmail through the fake Google endpoints; the first message meets an expired token.
        FakeHttpServer server;
        FakeTokenEndpoint tokens(server, QStringLiteral("client-1"), kClientSecret);
        server.route("/gmail/v1/users/me/profile", [](const LoopbackRequest &) {
            return FakeHttpServer::Reply{200, fixture(QStringLiteral("gmail/profile.json")), "application/json", {}};
        });
        server.route(kList, [](const LoopbackRequest &) {
            return FakeHttpServer::Reply{200, fixture(QStringLiteral("gmail/list_page2.json")), "application/json", {}};
        });
        const QByteArray message = fixture(QStringLiteral("gmail/message_bare.json"));
        const QByteArray id = QJsonDocument::fromJson(message).object().value(QStringLiteral("id")).toString().toUtf8();
        server.queue(kMessage + id, {401, "{}", "application/json", {}});
        server.route(kMessage + id, [message](const LoopbackRequest &) {
            return FakeHttpServer::Reply{200, message, "application/json", {}};
        });
        config::setOverride(QStringLiteral("gmail.api.host"), server.origin());
        auto gmailAccount = std::make_shared<Account>(MailProvider::gmailApi, QString());
        GmailApiSource gmail(gmailAccount, std::make_shared<HttpClient>(), tokens.provider(gmailProvider()),
                             RecordingSleeper().sleeper());
        wait(gmail.connect(true));
        QCOMPARE(wait(storeAll(gmail, db)), 1);
        QCOMPARE(tokens.refreshes, 1);

        // IMAP with an app password against the test Dovecot.
        DovecotServer dovecot;
        QVERIFY(startDovecot(dovecot));
        ImapSource imap(std::make_shared<Account>(MailProvider::gmail, kImapUser, kImapPassword));
        wait(imap.connect());
        QCOMPARE(wait(storeAll(imap, db)), 1);
        wait(imap.disconnect());
        db.reset();
        setLogSink({});
        debugLog.close();
        dovecot.stop();
        config::clearOverrides();

        QVERIFY(QFileInfo(home + QStringLiteral("/debug.log")).size() > 0);
        verifyNoSecretUnder(home, signInSecrets(server, tokens) << kClientSecret << kImapPassword);
    }

    // The program's own path: the state signs in, syncs and extracts, saves its session in the
    // real settings file and the Secret Service, restores it silently in a new state, then an
    // IMAP account replaces it. Settings, database and log stay free of every secret, while the
    // key store does hold the refresh token (so the scan is not looking in the wrong place).
    void appStateRunKeepsSecretsInTheKeyStoreOnly()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no session bus: run the tests through scripts/test");
        QTemporaryDir dir;
        const QString home = dir.path();
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME"),
                         oldData = qgetenv("XDG_DATA_HOME"), oldCache = qgetenv("XDG_CACHE_HOME");
        useHome(home);
        QCoreApplication::setOrganizationName(QStringLiteral("Morvell"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvell Tasks"));
        PlatformServices services = desktopServices(std::make_shared<RedirectFollowingOpener>());
        registerPlatformServices(services);
        QFile debugLog(home + QStringLiteral("/debug.log"));
        QVERIFY(debugLog.open(QIODevice::WriteOnly | QIODevice::Append));
        setLogSink([&debugLog](const QString &line) {
            debugLog.write(line.toUtf8() + '\n');
            debugLog.flush();
        });

        FakeGmail gmail;
        for (int i = 0; i < 3; ++i)
            gmail.addMessage(QStringLiteral("INBOX"), QStringLiteral("m%1").arg(i), QStringLiteral("Subject %1").arg(i),
                             10 * (i + 1));
        DovecotServer dovecot;
        QVERIFY(startDovecot(dovecot));
        setSourceFactory([&gmail](std::shared_ptr<Account> account) -> std::shared_ptr<EmailSource> {
            if (account->provider == MailProvider::gmailApi)
                return gmail.createSource(std::move(account));
            return std::make_shared<ImapSource>(std::move(account));
        });

        auto db = wait(AppDb::open());
        QVERIFY(db->path().startsWith(home));
        auto extractor = std::make_shared<ScriptedExtractor>();
        extractor->steps = {{taskAnswer(QStringLiteral("Send the slides")), false, 30.0, {}}};
        {
            AppState state(db, extractor);
            wait(state.sync()->connectAndSync(std::make_shared<Account>(MailProvider::gmailApi)));
            QVERIFY2(!state.sync()->statusText().startsWith(QStringLiteral("Error")),
                     qPrintable(state.sync()->statusText()));
            QVERIFY(state.session()->connected());
            waitIdle(state, 20000);
        }
        // The session went to the real settings file under this home.
        const QString settingsFile = QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Morvell"),
                                               QStringLiteral("Morvell Tasks"))
                                         .fileName();
        QVERIFY2(settingsFile.startsWith(home), qPrintable(settingsFile));
        {
            QFile settings(settingsFile);
            QVERIFY(settings.open(QIODevice::ReadOnly));
            QVERIFY(settings.readAll().contains("ada@example.com"));
        }
        {
            AppState restored(db, extractor);
            wait(restored.sync()->restoreSession(*services.settings));
            QVERIFY(
                QTest::qWaitFor([&] { return restored.session()->connected() && !restored.sync()->busy(); }, 20000));
            // The resync that brings the restored account up to date ends before another account comes.
            waitIdle(restored, 20000);
            QVERIFY(wait(services.secureStore->read(AppState::kRefreshTokenKey)).has_value());
            QCOMPARE(gmail.tokens.refreshes, 1);
            wait(restored.sync()->connectAndSync(
                std::make_shared<Account>(MailProvider::gmail, kImapUser, kImapPassword)));
            QVERIFY2(!restored.sync()->statusText().startsWith(QStringLiteral("Error")),
                     qPrintable(restored.sync()->statusText()));
            QCOMPARE(restored.session()->accountLabel(), QStringLiteral("gmail:") + kImapUser);
            waitIdle(restored, 20000);
        }
        db.reset();
        setLogSink({});
        debugLog.close();
        dovecot.stop();
        setSourceFactory({});
        config::clearOverrides();
        registerPlatformServices({});
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        qputenv("XDG_DATA_HOME", oldData);
        qputenv("XDG_CACHE_HOME", oldCache);

        QVERIFY(QFileInfo(home + QStringLiteral("/debug.log")).size() > 0);
        verifyNoSecretUnder(home, signInSecrets(gmail.server, gmail.tokens)
                                      << FakeGmail::kClientSecret << kImapPassword);
    }
};

QTEST_GUILESS_MAIN(TestSecretScan)
#include "test_secret_scan.moc"
