// The sign-in with a real browser: headless Chromium opens the authorisation URL at a fake
// authorisation server, follows its redirect to the loopback listener, and the flow exchanges
// the code.
#include "core/errors.h"
#include "oauth/oauth_clients.h"
#include "oauth/oauth_config.h"
#include "oauth/oauth_loopback.h"
#include "support/fake_http_server.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace morvell;
using namespace morvell::testing;

namespace {

class ChromiumOpener : public UrlOpener {
public:
    ~ChromiumOpener() override { stop(); }

    bool open(const QUrl &url) override
    {
        // Its own process group, so that stop() ends the helpers (zygote, renderers) too.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(QStringLiteral("chromium"),
                      {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                       QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                       QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                       QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + profile.path(),
                       url.toString(QUrl::FullyEncoded)});
        return process.waitForStarted(10000);
    }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(-pid_t(process.processId()), SIGKILL);
            process.waitForFinished(10000);
        }
    }

    QTemporaryDir profile;
    QProcess process;
};

} // namespace

class TestOAuthBrowser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty(),
                 "chromium is missing: run scripts/bootstrap");
    }

    // The Gmail sign-in runs the same with the build's own client and with one the user entered
    // in the settings: the provider's client reaches the authorisation and token endpoints.
    void signIn_data()
    {
        QTest::addColumn<FakeTokenEndpoint::Outcome>("outcome");
        QTest::addColumn<bool>("entered");
        QTest::addColumn<QString>("failure");
        QTest::newRow("approved, built-in client") << FakeTokenEndpoint::Outcome::grant << false << QString();
        QTest::newRow("approved, client entered in the settings")
            << FakeTokenEndpoint::Outcome::grant << true << QString();
        QTest::newRow("denied") << FakeTokenEndpoint::Outcome::deny << false
                                << QStringLiteral("Exception: Sign-in denied: access_denied");
    }

    void signIn()
    {
        QFETCH(FakeTokenEndpoint::Outcome, outcome);
        QFETCH(bool, entered);
        QFETCH(QString, failure);
        FakePlatform platform;
        auto chromium = std::make_shared<ChromiumOpener>();
        registerPlatformServices({platform.settings, platform.secureStore, platform.directories, chromium});
        FakeHttpServer server;
        const OAuthClientIds client{QStringLiteral("desktop-client"), QStringLiteral("s3cret")};
        FakeTokenEndpoint endpoint(server, client.id, client.secret);
        endpoint.outcome = outcome;

        // A build without a client of its own takes the one entered (read back as at a start).
        OAuthClientIds builtIn = client;
        if (entered) {
            builtIn = {};
            QVERIFY(wait(saveUserOAuthClient(OAuthClientKind::gmail, client.id, client.secret)));
            wait(loadUserOAuthClients());
        }
        OAuthProvider provider = gmailProvider(builtIn);
        QVERIFY(provider.configured);
        provider.authorizeUrl = endpoint.authorizeUrl();
        provider.tokenUrl = endpoint.tokenUrl();
        provider.port = 0;
        LoopbackSignIn signIn = LoopbackSignIn::forProvider(provider);
        signIn.timeLimit = std::chrono::seconds(90);
        auto flow = runLoopbackOAuth(signIn);
        QString thrown;
        OAuthToken token;
        try {
            token = wait(flow);
        } catch (const std::exception &e) {
            thrown = errorText(e);
        }
        chromium->stop();
        QCOMPARE(endpoint.authorizeHits, 1);
        QCOMPARE(thrown, failure);
        if (failure.isEmpty()) {
            QCOMPARE(endpoint.exchanges, 1);
            QCOMPARE(token.accessToken, endpoint.accessToken);
            QCOMPARE(token.refreshToken, endpoint.refreshToken);
        }
        wait(saveUserOAuthClient(OAuthClientKind::gmail, QString(), QString()));
    }
};

QTEST_GUILESS_MAIN(TestOAuthBrowser)
#include "test_oauth_browser.moc"
