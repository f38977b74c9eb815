/*
 * Tests AppState and its controllers against a database from AppDb::open, a fake platform and fake
 * extractors. init builds a fresh FakePlatform, database, extractor and AppState for each test,
 * and cleanup drops them in reverse order. seed stores three extracted e-mails with one task each
 * under a single account key, giving the counts the tests compare against. The cases cover the
 * ordering of dbWrite, how init reads the sync window and the extractor model from settings, list
 * reloads without and with an account, and the status line finishSync leaves.
 */
#include "email/email_source.h"
#include "state/app_state.h"
#include "support/fake_platform.h"
#include "support/records.h"
#include "support/scripted_extractor.h"
#include "support/state_test_access.h"
#include "support/wait.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QTest>

using namespace morvell;
using namespace morvell::testing;

namespace {
const QString kKey = QStringLiteral("gmailApi:me@x.com");
// The id init is expected to write under kExtractorModelKey; a different stored id triggers the
// reset checked in modelIdentity.
const QString kModelId = QStringLiteral("On-device \u00b7 qwen2.5-0.5b-multi2");
} // namespace

class TestAppState : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> platform;
    std::shared_ptr<AppDb> db;
    std::shared_ptr<FakeExtractor> extractor;
    std::unique_ptr<AppState> state;

    // For each of three ids: store the e-mail, mark it extracted and save its task, leaving 3
    // e-mails, 3 extracted and 3 tasks.
    void seed()
    {
        for (const QString &id : {QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3")}) {
            wait(db->upsertEmail(storedEmail(id, kKey)));
            wait(db->markExtracted(id));
            wait(db->saveTask(storedTask(id, kKey)));
        }
    }

private Q_SLOTS:
    void init()
    {
        // The platform is created before the state so that AppState runs on the fake settings and
        // secure store.
        platform = std::make_unique<FakePlatform>();
        db = wait(AppDb::open());
        extractor = std::make_shared<FakeExtractor>();
        state = std::make_unique<AppState>(db, extractor);
    }

    void cleanup()
    {
        // Teardown is the reverse of creation: the state goes before the database and platform it
        // uses.
        state.reset();
        db.reset();
        platform.reset();
    }

    void initialValues()
    {
        QVERIFY(!state->session()->hasAccount());
        QVERIFY(!state->sync()->busy());
        QVERIFY(!state->sync()->hasStatus());
        QVERIFY(!state->extraction()->modelReady());
        QCOMPARE(state->lists()->selectedLabelId(), QStringLiteral("INBOX"));
        // With no stored setting the window defaults to 90 days.
        QCOMPARE(state->sync()->syncWindowDays(), 90);
        QCOMPARE(state->sync()->generation(), 0);
    }

    void writeChainRunsInOrderPastAFailure()
    {
        QStringList ran;
        auto step = [&](QString name, int delayMs, bool fail) {
            return [&ran, name, delayMs, fail]() -> QCoro::Task<QString> {
                QTimer timer;
                timer.start(delayMs);
                co_await timer;
                ran << name;
                if (fail)
                    throw Failure(name + QStringLiteral(" failed"));
                co_return name;
            };
        };
        // The first write is the slowest: the others must still wait for it.
        auto first = state->dbWrite(step(QStringLiteral("first"), 60, false));
        // This write fails, and the third must still run after it.
        auto second = state->dbWrite(step(QStringLiteral("second"), 0, true));
        auto third = state->dbWrite(step(QStringLiteral("third"), 0, false));
        // Waiting on the last write alone is enough to check order: by then all three have run,
        // first to third, despite first's 60 ms delay.
        QCOMPARE(wait(third), QStringLiteral("third"));
        QCOMPARE(ran, QStringList({"first", "second", "third"}));
        QCOMPARE(wait(first), QStringLiteral("first"));
        // The failure reaches only the caller of the failing write.
        try {
            wait(second);
            QFAIL("the failing write reported success");
        } catch (const Failure &e) {
            QCOMPARE(e.message(), QStringLiteral("second failed"));
        }
    }

    void syncWindowFromSettings_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << QVariant() << 90;
        QTest::newRow("30") << QVariant(30) << 30;
        QTest::newRow("90") << QVariant(90) << 90;
        QTest::newRow("180") << QVariant(180) << 180;
        // An INI file hands numbers back as text, so "180" is accepted as 180.
        QTest::newRow("180 as text (ini)") << QVariant(QStringLiteral("180")) << 180;
        // Only 30, 90 and 180 are kept; any other value, such as 45 or 0, falls back to 90.
        QTest::newRow("45") << QVariant(45) << 90;
        QTest::newRow("0") << QVariant(0) << 90;
    }

    void syncWindowFromSettings()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        if (stored.isValid())
            platform->settings->values.insert(AppState::kSyncWindowDaysKey, stored);
        wait(state->init());
        QCOMPARE(state->sync()->syncWindowDays(), expected);
    }

    void settingOfTheWrongTypeFailsInit()
    {
        // A non-numeric window fails init; after fixing it, a list stored as the model id fails
        // init as well.
        platform->settings->values.insert(AppState::kSyncWindowDaysKey, QStringLiteral("ninety"));
        QVERIFY_THROWS_EXCEPTION(Failure, wait(state->init()));
        platform->settings->values.insert(AppState::kSyncWindowDaysKey, 30);
        platform->settings->values.insert(AppState::kExtractorModelKey, QStringList({"a", "b"}));
        QVERIFY_THROWS_EXCEPTION(Failure, wait(state->init()));
    }

    void modelIdentity_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("reset");
        QTest::newRow("first start") << QVariant() << false;
        QTest::newRow("same model") << QVariant(kModelId) << false;
        QTest::newRow("other model") << QVariant(QStringLiteral("Cloud \u00b7 something")) << true;
    }

    void modelIdentity()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, reset);
        seed();
        if (stored.isValid())
            platform->settings->values.insert(AppState::kExtractorModelKey, stored);
        wait(state->init());
        // Whatever was stored, init leaves the current model id in settings.
        QCOMPARE(platform->settings->values.value(AppState::kExtractorModelKey), QVariant(kModelId));
        const AppDb::Info info = wait(db->info());
        // A different stored model clears tasks and extraction marks but keeps e-mails: 3 e-mails,
        // 0 tasks, 0 extracted.
        QCOMPARE(info.tasks, reset ? 0 : 3);
        QCOMPARE(info.extracted, reset ? 0 : 3);
        QCOMPARE(info.emails, 3);
    }

    void reloadWithoutAccountDoesNothing()
    {
        seed();
        QSignalSpy spy(state->lists(), &MailLists::emailsChanged);
        // Without an account the reload emits no change and lists nothing, even though rows exist.
        wait(state->lists()->reload());
        QCOMPARE(spy.count(), 0);
        QVERIFY(state->lists()->emails().isEmpty());

        StateTestAccess::setAccount(*state,
                                    std::make_shared<Account>(MailProvider::gmailApi, QStringLiteral("me@x.com")));
        // With the account matching the seed key, one reload emits once and lists all 3 e-mails
        // and 3 tasks.
        wait(state->lists()->reload());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(state->lists()->emails().size(), 3);
        QCOMPARE(state->lists()->tasks().size(), 3);
    }

    // The last line of a sync after an extraction over one pending e-mail: the sync's own failure
    // wins over the extraction's.
    void finishSyncLines_data()
    {
        QTest::addColumn<bool>("answerFails");     // the pending e-mail's extraction fails
        QTest::addColumn<QString>("prepareError"); // empty: the model is prepared
        QTest::addColumn<bool>("error");
        QTest::addColumn<SyncStatus::Kind>("kind");
        QTest::addColumn<QString>("expected");

        // The 3 seeded tasks count against 4 e-mails, the seeded three plus the pending one.
        QTest::newRow("summary") << false << QString() << false << SyncStatus::Kind::Done << "3 tasks from 4 emails.";
        QTest::newRow("error wins") << true << QString() << true << SyncStatus::Kind::Error
                                    << "Error: Exception: network down";
        // A model preparation failure is reported even though the sync itself did not fail.
        QTest::newRow("fatal extraction") << false << "disk full" << false << SyncStatus::Kind::Error
                                          << "Error: model preparation failed: Exception: disk full";
        // A failed extraction is reported with its count, the tasks so far and its message.
        QTest::newRow("failed extractions")
            << true << QString() << false << SyncStatus::Kind::Error
            << "Error: 1 extraction(s) failed (will retry next sync). 3 tasks so far. (Exception: runtime broke)";
    }

    void finishSyncLines()
    {
        QFETCH(bool, answerFails);
        QFETCH(QString, prepareError);
        QFETCH(bool, error);
        QFETCH(SyncStatus::Kind, kind);
        QFETCH(QString, expected);
        auto scripted = std::make_shared<ScriptedExtractor>();
        scripted->prepareError = prepareError;
        // One scripted step answers the one pending e-mail; answerFails decides whether it fails.
        scripted->steps = {{{}, answerFails, {}, {}}};
        // Replaces the state built in init with one using the scripted extractor, before any data
        // is seeded.
        state = std::make_unique<AppState>(db, scripted);
        seed();
        wait(db->upsertEmail(storedEmail(QStringLiteral("pending"), kKey)));
        StateTestAccess::setAccount(*state,
                                    std::make_shared<Account>(MailProvider::gmailApi, QStringLiteral("me@x.com")));
        wait(state->lists()->reload());
        wait(state->sync()->extractPending());
        // Marks a sync as running, so finishSync has progress to replace and busy to clear.
        state->sync()->setBusy(true, SyncStatus::progress(QStringLiteral("Syncing Inbox\u2026")));
        // The current generation, so this run is not treated as overtaken.
        state->sync()->finishSync(state->sync()->generation(),
                                  error ? std::make_exception_ptr(Failure(QStringLiteral("network down"))) : nullptr);
        QCOMPARE(state->sync()->status().kind(), kind);
        QCOMPARE(state->sync()->statusText(), expected);
        QVERIFY(!state->sync()->busy());
    }

    void finishSyncOfAnOvertakenRun()
    {
        // Captured before the label change, which starts a newer sync and so moves the generation
        // on.
        const int overtaken = state->sync()->generation();
        // A label change starts a newer sync.
        wait(state->sync()->selectLabel(QStringLiteral("Label_1")));
        state->sync()->setBusy(true, SyncStatus::progress(QStringLiteral("Syncing Inbox\u2026")));
        QSignalSpy spy(state->sync(), &SyncController::statusChanged);
        // A finish for an overtaken run emits nothing and leaves busy and the progress text as
        // they were.
        state->sync()->finishSync(overtaken, std::make_exception_ptr(Failure(QStringLiteral("old"))));
        QCOMPARE(spy.count(), 0);
        QVERIFY(state->sync()->busy());
        QCOMPARE(state->sync()->statusText(), QStringLiteral("Syncing Inbox\u2026"));
    }

    void pingModel()
    {
        QSignalSpy spy(state->extraction(), &ExtractionQueue::modelReadyChanged);
        // One ping sets modelReady and signals the change exactly once.
        wait(state->pingModel());
        QVERIFY(state->extraction()->modelReady());
        QCOMPARE(spy.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "test_app_state.moc"
