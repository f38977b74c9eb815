// The desktop platform services against the real backends: an INI file for the settings and
// the Secret Service (the test session's GNOME keyring) for the secure store.
#include "core/errors.h"
#include "platform/desktop_services.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

using namespace morvell;
using morvell::testing::wait;

class TestDesktopServices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test-only locations, so the INI file written here is
        // never the user's real settings.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Morvell"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvell Tasks"));
    }

    void settingsSurviveANewStore()
    {
        {
            QSettingsStore store;
            // Removed first, so the nullopt check below starts from an absent key whatever an
            // earlier run left.
            store.remove(QStringLiteral("sync_window_days"));
            QCOMPARE(store.readInt(QStringLiteral("sync_window_days")), std::nullopt);
            store.setValue(QStringLiteral("sync_window_days"), 180);
            store.setValue(QStringLiteral("extractor_model"), QStringLiteral("On-device \u00b7 qwen2.5-0.5b-multi2"));
            store.setValue(QStringLiteral("acct_email"), QStringLiteral("someone"));
            // A list is stored here so that the reopened store can be shown to refuse reading it
            // as text.
            store.setValue(QStringLiteral("acct_provider"), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        }
        QSettingsStore reopened;
        QCOMPARE(reopened.readInt(QStringLiteral("sync_window_days")), std::optional(180));
        QCOMPARE(reopened.readText(QStringLiteral("extractor_model")),
                 std::optional(QStringLiteral("On-device \u00b7 qwen2.5-0.5b-multi2")));
        // A text where a number belongs, or a list where a text belongs, is an error.
        QVERIFY_THROWS_EXCEPTION(Failure, reopened.readInt(QStringLiteral("acct_email")));
        QVERIFY_THROWS_EXCEPTION(Failure, reopened.readText(QStringLiteral("acct_provider")));
        // A key holding a value of the wrong type can still be removed, and after that the read
        // answers nullopt instead of throwing.
        reopened.remove(QStringLiteral("acct_provider"));
        QCOMPARE(reopened.readText(QStringLiteral("acct_provider")), std::nullopt);
    }

    void secretServiceRoundTrip()
    {
        // Without a session bus address the keyring cannot be reached, so the test fails with a
        // hint instead of skipping.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no session bus: run the tests through scripts/test");
        KeychainSecureStore store;
        const QString key = QStringLiteral("refresh_token");
        // Removed first, so a value left by an earlier failed run cannot satisfy the first check;
        // removing an absent key must not throw.
        wait(store.remove(key));
        QCOMPARE(wait(store.read(key)), std::nullopt);
        wait(store.write(key, QStringLiteral("1//refresh-token-value")));
        QCOMPARE(wait(store.read(key)), std::optional(QStringLiteral("1//refresh-token-value")));
        wait(store.remove(key));
        QCOMPARE(wait(store.read(key)), std::nullopt);
    }
};

// The GUI-less main still runs a QCoreApplication, whose event loop is what wait spins.
QTEST_GUILESS_MAIN(TestDesktopServices)
#include "test_desktop_services.moc"
