// When the database file reaches the disk: fetched mail and extraction results are not synced
// one commit at a time (the next sync redoes what a power cut loses), while a change the user
// makes is synced before the call returns. Seen through the tracking VFS, which also plays a
// full disk.
#include "data/app_db.h"
#include "support/fake_platform.h"
#include "support/tracking_vfs.h"
#include "support/wait.h"

#include "data/database_error.h"
#include "platform/config.h"

#include <QScopeGuard>
#include <QTest>

using namespace morvell;
using namespace morvell::testing;

namespace {

const QString kAccount = QStringLiteral("gmail:a@x.com");

EmailMessage message(int n)
{
    EmailMessage m;
    m.id = QStringLiteral("m%1").arg(n);
    m.account = kAccount;
    m.sender = QStringLiteral("Ann <ann@example.com>");
    m.subject = QStringLiteral("Message %1").arg(n);
    m.body = QStringLiteral("Please send the figures for item %1 before friday.\n").repeated(20).arg(n);
    m.label = QStringLiteral("INBOX");
    m.date = Timestamp::parse(QStringLiteral("2026-11-01T10:00:00.000Z"));
    return m;
}

Task taskFor(int n)
{
    Task t;
    t.emailId = QStringLiteral("m%1").arg(n);
    t.account = kAccount;
    t.isTask = true;
    t.description = QStringLiteral("Send the figures %1").arg(n);
    return t;
}

} // namespace

class TestDbDurability : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> platform;
    std::shared_ptr<AppDb> db;

    // Stores `count` messages from `first` on, each in a call of its own as a sync does, and
    // extracts each one.
    void storeAndExtract(int first, int count)
    {
        for (int n = first; n < first + count; ++n)
            wait(db->upsertEmail(message(n)));
        for (int n = first; n < first + count; ++n) {
            wait(db->saveTask(taskFor(n)));
            wait(db->markExtracted(message(n).id));
        }
    }

private Q_SLOTS:
    void initTestCase() { registerTrackingVfs(); }

    void init()
    {
        platform = std::make_unique<FakePlatform>();
        db = wait(AppDb::open());
        storeAndExtract(0, 5);
    }

    void cleanup()
    {
        db.reset();
        platform.reset();
    }

    void syncedAtCheckpointsNotPerMessage_data()
    {
        QTest::addColumn<bool>("afterTick");
        QTest::newRow("from the open") << false;
        // A change synced on its own puts the connection back to syncing at checkpoints only.
        QTest::newRow("after a tick") << true;
    }

    void syncedAtCheckpointsNotPerMessage()
    {
        QFETCH(bool, afterTick);
        if (afterTick)
            wait(db->setTaskDone(1, true));
        takeRecord();
        constexpr int kMessages = 300;
        storeAndExtract(100, kMessages);
        const SyncRecord seen = takeRecord();
        const int syncs = seen.syncs[MainFile] + seen.syncs[WalFile];
        // Three commits per message: far more than a checkpoint's few syncs.
        QVERIFY2(syncs < kMessages / 10, qPrintable(QStringLiteral("%1 syncs").arg(syncs)));
        QCOMPARE(wait(db->info()).extracted, 5 + kMessages);
    }

    void userChangeIsOnDiskWhenTheCallReturns_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("task ticked") << "tick";
        QTest::newRow("task unticked") << "untick";
        QTest::newRow("account removed") << "wipe";
        QTest::newRow("extractions reset") << "reset";
    }

    void userChangeIsOnDiskWhenTheCallReturns()
    {
        QFETCH(QString, change);
        if (change == QLatin1String("untick"))
            wait(db->setTaskDone(2, true));
        // Mail stored after the last synced write: pending in the log until the change below.
        storeAndExtract(10, 3);
        QVERIFY(takeRecord().pending[WalFile]);

        if (change == QLatin1String("tick") || change == QLatin1String("untick"))
            wait(db->setTaskDone(2, change == QLatin1String("tick")));
        else if (change == QLatin1String("wipe"))
            wait(db->wipe(kAccount));
        else
            wait(db->resetExtractions());

        const SyncRecord seen = takeRecord();
        QVERIFY(seen.syncs[WalFile] >= 1);
        QVERIFY(!seen.pending[WalFile]);
        QVERIFY(!seen.pending[MainFile]);
        const AppDb::Info info = wait(db->info());
        if (change == QLatin1String("wipe")) {
            QCOMPARE(info.emails, 0);
        } else if (change == QLatin1String("reset")) {
            QCOMPARE(info.tasks, 0);
            QCOMPARE(info.extracted, 0);
        } else {
            QCOMPARE(info.openTasks, change == QLatin1String("tick") ? 7 : 8);
        }
    }

    // Fetched mail waits in a group that commits on its own after a while, when nobody waits for
    // it. Should that commit fail, the messages were already reported stored: the fetch must hear
    // of the loss at its end (or its next write) instead of ending as a success.
    void groupLostOnItsOwnFailsTheFetch_data()
    {
        QTest::addColumn<bool>("nextWrite");
        QTest::newRow("at the fetch's end") << false;
        QTest::newRow("at its next write") << true;
    }

    void groupLostOnItsOwnFailsTheFetch()
    {
        QFETCH(bool, nextWrite);
        config::setOverride(QStringLiteral("db.group-ms"), QStringLiteral("100"));
        const auto reset = qScopeGuard([] {
            config::setOverride(QStringLiteral("db.group-ms"), QString());
            logFull = false;
        });
        // Full before the writes: the group's own commit, after 100 ms, is the one refused.
        refusedWrites = 0;
        logFull = true;
        for (int n = 20; n < 23; ++n)
            QVERIFY(wait(db->storeFetched({message(n)})).first().row);
        QTRY_VERIFY(refusedWrites > 0);
        logFull = false;

        try {
            if (nextWrite)
                wait(db->storeFetched({message(23)}));
            else
                wait(db->commitGrouped());
            QFAIL("the lost group went unreported");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.isStorageFailure(), qPrintable(e.text()));
        }
        // Reported once: the next fetch stores and commits as usual.
        QVERIFY(wait(db->storeFetched({message(24)})).first().row);
        wait(db->commitGrouped());
        QCOMPARE(wait(db->info()).emails, 6);
    }
};

QTEST_GUILESS_MAIN(TestDbDurability)
#include "test_db_durability.moc"
