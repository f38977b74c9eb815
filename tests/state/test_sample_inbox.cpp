/*
 * Loads the built-in sample inbox through AppState with the real on-device runtime and the tiny
 * model. It checks the status sequence, the extraction counts, and the five stored e-mails with
 * their labels and dates. A second AppState on the same database then shows that loading again
 * keeps the rows and extracts nothing.
 */
#include "extract/ondevice_extractor.h"
#include "extract/tiny_model.h"
#include "state/app_state.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include <QTest>

using namespace morvell;
using namespace morvell::testing;

// The sample inbox end to end on the real runtime with the tiny model.
class TestSampleInbox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsFiveEmailsAndExtractsThem()
    {
        FakePlatform platform;
        // The database file lives in the fake platform's directory, which is fresh for each
        // FakePlatform.
        const QString dbPath = platform.dir.filePath(QStringLiteral("sample.db"));
        auto db = wait(AppDb::openFile(dbPath));
        auto extractor = std::make_shared<OnDeviceExtractor>(tinyModelPath());
        AppState state(db, extractor);
        QStringList statuses;
        // Only a text that differs from the last one recorded is appended, so the first two
        // entries are the loading and extracting phases even if the signal repeats.
        connect(state.sync(), &SyncController::statusChanged, this, [&] {
            if (statuses.isEmpty() || statuses.last() != state.sync()->statusText())
                statuses << state.sync()->statusText();
        });

        // Taken before loading, so each sample's age relative to it is checked against i hours.
        const QDateTime before = QDateTime::currentDateTime();
        wait(state.loadSampleInbox());

        QVERIFY(state.session()->account() && state.session()->account()->isSample);
        QCOMPARE(state.session()->accountLabel(), QStringLiteral("gmail:demo@morvell.example"));
        QCOMPARE(statuses.mid(0, 2),
                 (QStringList{QStringLiteral("Loading sample inbox\u2026"), QStringLiteral("Extracting\u2026")}));
        // The stand-in finds no tasks.
        QCOMPARE(state.sync()->statusText(), QStringLiteral("0 tasks from 5 emails."));
        QVERIFY(!state.sync()->busy());
        QCOMPARE(state.extraction()->extractedCount(), 5);
        QVERIFY(state.extraction()->tokensPerSecond().has_value());

        const QList<EmailMessage> &emails = state.lists()->emails();
        QCOMPARE(emails.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(emails[i].id, QStringLiteral("sample:%1").arg(i));
            QCOMPARE(emails[i].label, QStringLiteral("INBOX"));
            QVERIFY(emails[i].extracted);
            const qint64 age = emails[i].date.dateTime().secsTo(before);
            // With one second of slack, e-mail 2, for example, must be 7199 to 7200 seconds older
            // than `before`.
            QVERIFY2(age >= 3600 * i - 1 && age <= 3600 * i, qPrintable(QString::number(age)));
        }
        QCOMPARE(emails[0].subject, QStringLiteral("Q3 deck review"));
        QCOMPARE(emails[2].sender.section(QLatin1Char(' '), 0, 1), QStringLiteral("Giulia Ferraresi"));
        // The body comes from the stored row, so this checks that non-ASCII text survives the
        // store.
        QVERIFY(wait(db->email(emails[2].id))->body.contains(QStringLiteral("luned\u00ec")));
        QCOMPARE(emails[1].sender, QStringLiteral("GitHub <noreply@github.com>"));
        const AppDb::Info info = wait(db->info());
        QCOMPARE(info.emails, 5);
        QCOMPARE(info.extracted, 5);

        // Loading again (as after a restart) keeps the rows and their dates; nothing is pending.
        AppState again(db, extractor);
        // A second state on the same database, as after a restart.
        wait(again.loadSampleInbox());
        QCOMPARE(again.lists()->emails().first().date, emails.first().date);
        // Zero: every e-mail was already extracted in the first load.
        QCOMPARE(again.extraction()->extractedCount(), 0);
        QCOMPARE(again.sync()->statusText(), QStringLiteral("0 tasks from 5 emails."));
    }
};

QTEST_GUILESS_MAIN(TestSampleInbox)
#include "test_sample_inbox.moc"
