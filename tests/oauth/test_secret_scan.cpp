#include "core/errors.h"
#include "core/log.h"
#include "data/app_db.h"
#include "email/dovecot/dovecot_server.h"
#include "email/gmail_api_source.h"
#include "email/imap_source.h"
#include "platform/config.h"
#include "support/fake_http_server.h"
#include "support/fake_platform.h"
#include "support/wait.h"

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
        OAuthProvider provider = gmailProvider();
        provider.authorizeUrl = tokens.authorizeUrl();
        provider.tokenUrl = tokens.tokenUrl();
        provider.clientId = QStringLiteral("client-1");
        provider.clientSecret = kClientSecret;
        provider.port = 0;
        provider.configured = true;
        auto gmailAccount = std::make_shared<Account>(MailProvider::gmailApi, QString());
        GmailApiSource gmail(gmailAccount, std::make_shared<HttpClient>(), provider, RecordingSleeper().sleeper());
        wait(gmail.connect(true));
        QCOMPARE(wait(storeAll(gmail, db)), 1);
        QCOMPARE(tokens.refreshes, 1);

        // IMAP with an app password against the test Dovecot.
        DovecotServer dovecot;
        const QString started = dovecot.start({{QStringLiteral("alternative.eml"), 2}}, {{kImapUser, kImapPassword}});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        config::setOverride(QStringLiteral("imap.gmail.host"), QStringLiteral("127.0.0.1"));
        config::setOverride(QStringLiteral("imap.gmail.port"), QString::number(dovecot.port()));
        config::setOverride(QStringLiteral("imap.ca-file"), dovecot.caFile());
        ImapSource imap(std::make_shared<Account>(MailProvider::gmail, kImapUser, kImapPassword));
        wait(imap.connect());
        QCOMPARE(wait(storeAll(imap, db)), 1);
        wait(imap.disconnect());
        db.reset();
        setLogSink({});
        debugLog.close();
        dovecot.stop();
        config::clearOverrides();

        const auto exchange = server.requestsTo("/token").constFirst();
        const QUrlQuery authorize(
            QString::fromLatin1(server.requestsTo("/authorize").constFirst().target).section(QLatin1Char('?'), 1));
        QStringList secrets = {tokens.accessToken,
                               tokens.refreshToken,
                               tokens.refreshedAccess,
                               formFields(exchange.body).value(QStringLiteral("code")),
                               formFields(exchange.body).value(QStringLiteral("code_verifier")),
                               authorize.queryItemValue(QStringLiteral("state")),
                               kClientSecret,
                               kImapPassword};
        for (const QString &secret : std::as_const(secrets))
            QVERIFY2(secret.size() >= 8, qPrintable(QStringLiteral("secret too short to scan for: ") + secret));

        QVERIFY(QFileInfo(home + QStringLiteral("/debug.log")).size() > 0);
        int scanned = 0;
        QDirIterator files(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QStringLiteral("/.local/share/keyrings/")))
                continue;
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            const QByteArray bytes = file.readAll();
            for (const QString &secret : std::as_const(secrets))
                QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(path + QStringLiteral(" holds ") + secret));
            ++scanned;
        }
        QVERIFY(scanned >= 2); // the log and the database at least
    }
};

QTEST_GUILESS_MAIN(TestSecretScan)
#include "test_secret_scan.moc"
