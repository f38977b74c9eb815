// The desktop platform services against the real backends: an INI file for the settings and
// the Secret Service (the test session's GNOME keyring) for the secure store.
#include "core/errors.h"
#include "platform/desktop_services.h"
#include "state/app_state.h"
#include "state/backends.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

using namespace morvell;
using morvell::testing::wait;

namespace {
// Signs in without a network: fills in the address and a refresh token, lists only the inbox.
class OfflineSource : public EmailSource {
public:
    using EmailSource::EmailSource;
    // connect ignores its bool and only writes into the shared account; these two values are what
    // the session test later expects to find restored after a restart.
    QCoro::Task<> connect(bool) override
    {
        account()->email = QStringLiteral("ada@example.com");
        account()->refreshToken = QStringLiteral("1//saved-refresh-token");
        co_return;
    }
    QCoro::Task<QList<MailLabel>> labels() override { co_return QList<MailLabel>{MailLabel::inbox()}; }
    // Yields no messages, so a sync over this source ends with zero e-mails and zero tasks, as
    // checked after connectAndSync.
    QCoro::AsyncGenerator<EmailMessage> fetchRecent(QString, std::optional<int>, std::function<void(int)>,
                                                    StoredMessages) override
    {
        co_return;
    }
    // There is no connection to release, so the clearing of the keyring and settings checked after
    // a disconnect is not done by this source.
    QCoro::Task<> disconnect() override { co_return; }
};
} // namespace

class TestDesktopServices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode points standard locations at a test directory instead of the user's own, so
        // the settings these tests write stay out of real configuration.
        QStandardPaths::setTestModeEnabled(true);
        // Set once before any test runs, so every store created later sees the same organization
        // and application names.
        QCoreApplication::setOrganizationName(QStringLiteral("Morvell"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvell Tasks"));
    }

    // The first store lives in an inner scope and is gone before the second is built, so the
    // values must come back from the file and not from the same object.
    void settingsSurviveANewStore()
    {
        {
            QSettingsStore store;
            // Removing first makes the test independent of a file left by an earlier run; a
            // missing key reads as nullopt rather than throwing.
            store.remove(QStringLiteral("sync_window_days"));
            QCOMPARE(store.readInt(QStringLiteral("sync_window_days")), std::nullopt);
            store.setValue(QStringLiteral("sync_window_days"), 180);
            // A non-ASCII middle dot checks that text passes through the INI file unchanged.
            store.setValue(QStringLiteral("extractor_model"), QStringLiteral("On-device \u00b7 qwen2.5-0.5b-multi2"));
            store.setValue(QStringLiteral("acct_email"), QStringLiteral("someone"));
            // A list is stored under a key that is later read as text, to provoke the type error.
            store.setValue(QStringLiteral("acct_provider"), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        }
        QSettingsStore reopened;
        QCOMPARE(reopened.readInt(QStringLiteral("sync_window_days")), std::optional(180));
        QCOMPARE(reopened.readText(QStringLiteral("extractor_model")),
                 std::optional(QStringLiteral("On-device \u00b7 qwen2.5-0.5b-multi2")));
        // A text where a number belongs, or a list where a text belongs, is an error.
        QVERIFY_THROWS_EXCEPTION(Failure, reopened.readInt(QStringLiteral("acct_email")));
        QVERIFY_THROWS_EXCEPTION(Failure, reopened.readText(QStringLiteral("acct_provider")));
        // After removal the same key reads as absent instead of failing, so remove clears the bad
        // value entirely.
        reopened.remove(QStringLiteral("acct_provider"));
        QCOMPARE(reopened.readText(QStringLiteral("acct_provider")), std::nullopt);
    }

    void secretServiceRoundTrip()
    {
        // The keyring is reached over D-Bus; without a session bus the test fails outright, so a
        // missing bus never passes as a skipped test.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no session bus: run the tests through scripts/test");
        KeychainSecureStore store;
        const QString key = QStringLiteral("refresh_token");
        // Clears a token left by an earlier run; on a fresh keyring this remove runs on an absent
        // key.
        wait(store.remove(key));
        QCOMPARE(wait(store.read(key)), std::nullopt);
        wait(store.write(key, QStringLiteral("1//refresh-token-value")));
        QCOMPARE(wait(store.read(key)), std::optional(QStringLiteral("1//refresh-token-value")));
        wait(store.remove(key));
        QCOMPARE(wait(store.read(key)), std::nullopt);
    }

    // A session saved through the real settings file and keyring is restored by the next start,
    // and a disconnect leaves nothing of it in either.
    void sessionSurvivesARestartUntilDisconnect()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no session bus: run the tests through scripts/test");
        // The real desktop services with a fake URL opener, so the real settings file and keyring
        // back the state while no real URL is opened.
        registerPlatformServices(desktopServices(std::make_shared<testing::FakeUrlOpener>()));
        // Every account gets an OfflineSource, so connectAndSync completes without a network.
        setSourceFactory([](std::shared_ptr<Account> account) { return std::make_shared<OfflineSource>(account); });
        QTemporaryDir dir;
        // All three AppState instances share this file database and extractor, standing in for one
        // install started three times.
        auto db = wait(AppDb::openFile(dir.filePath(QStringLiteral("s.db"))));
        auto extractor = std::make_shared<testing::FakeExtractor>();
        {
            // The first state's scope ends before the second is built, like the app quitting
            // before the next start.
            AppState first(db, extractor);
            wait(first.sync()->connectAndSync(std::make_shared<Account>(MailProvider::outlook)));
            QCOMPARE(first.sync()->statusText(), QStringLiteral("0 tasks from 0 emails."));
        }
        AppState second(db, extractor);
        wait(second.init());
        // The label joins the provider given at connect, outlook, with the address OfflineSource
        // filled in.
        QCOMPARE(second.session()->accountLabel(), QStringLiteral("outlook:ada@example.com"));
        QCOMPARE(second.session()->account()->refreshToken, QStringLiteral("1//saved-refresh-token"));
        // The session connects asynchronously after init, so connected is polled for up to five
        // seconds.
        QVERIFY(QTest::qWaitFor([&] { return second.session()->connected(); }, 5000));

        // After the disconnect the refresh token must be gone from the keyring and both account
        // keys from the settings file.
        wait(second.sync()->disconnect());
        QCOMPARE(wait(secureStore().read(AppState::kRefreshTokenKey)), std::nullopt);
        QCOMPARE(settingsStore().readText(AppState::kAcctProviderKey), std::nullopt);
        QCOMPARE(settingsStore().readText(AppState::kAcctEmailKey), std::nullopt);
        // A third start over the cleared stores must find no account at all.
        AppState third(db, extractor);
        wait(third.init());
        QVERIFY(!third.session()->hasAccount());
        // Resets the global factory and services so later tests start from defaults.
        setSourceFactory({});
        registerPlatformServices({});
    }
};

QTEST_GUILESS_MAIN(TestDesktopServices)
#include "test_desktop_services.moc"
