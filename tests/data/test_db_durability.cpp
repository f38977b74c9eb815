// When the database file reaches the disk: fetched mail and extraction results are not synced
// one commit at a time (the next sync redoes what a power cut loses), while a change the user
// makes is synced before the call returns. Seen through a VFS that wraps the system one and
// records, per file, the syncs and whether anything written since the last sync is pending, and
// that can refuse writes to the log as a full disk does.
#include "data/app_db.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include "data/database_error.h"
#include "platform/config.h"

#include <QMutex>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <sqlite3.h>

using namespace morvell;
using morvell::testing::FakePlatform;
using morvell::testing::wait;

namespace {

enum FileKind { MainFile, WalFile, OtherFile, FileKinds };

struct SyncRecord {
    int syncs[FileKinds] = {};
    bool pending[FileKinds] = {}; // written since its last sync
};

QMutex recordLock;
SyncRecord record;
// While set, writes to the log fail as on a full disk; counts the writes it refused.
std::atomic<bool> logFull = false;
std::atomic<int> refusedWrites = 0;

// The system VFS's own file follows the wrapper in the block SQLite allocates (8-byte aligned).
struct TrackedFile {
    sqlite3_file base;
    FileKind kind;
    sqlite3_file *inner() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};
static_assert(sizeof(TrackedFile) % alignof(sqlite3_file) == 0);

sqlite3_vfs *systemVfs = nullptr;

TrackedFile *tracked(sqlite3_file *file)
{
    return reinterpret_cast<TrackedFile *>(file);
}

void markPending(sqlite3_file *file)
{
    QMutexLocker lock(&recordLock);
    record.pending[tracked(file)->kind] = true;
}

int trackedClose(sqlite3_file *file)
{
    return tracked(file)->inner()->pMethods->xClose(tracked(file)->inner());
}
int trackedRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return tracked(file)->inner()->pMethods->xRead(tracked(file)->inner(), buffer, amount, offset);
}
int trackedWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    if (logFull && tracked(file)->kind == WalFile) {
        ++refusedWrites;
        return SQLITE_FULL;
    }
    markPending(file);
    return tracked(file)->inner()->pMethods->xWrite(tracked(file)->inner(), buffer, amount, offset);
}
int trackedTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    // A log emptied by a checkpoint loses nothing should the cut itself be lost: every frame it
    // held is in the synced main file already.
    if (size > 0 || tracked(file)->kind != WalFile)
        markPending(file);
    return tracked(file)->inner()->pMethods->xTruncate(tracked(file)->inner(), size);
}
int trackedSync(sqlite3_file *file, int flags)
{
    const int rc = tracked(file)->inner()->pMethods->xSync(tracked(file)->inner(), flags);
    if (rc == SQLITE_OK) {
        QMutexLocker lock(&recordLock);
        ++record.syncs[tracked(file)->kind];
        record.pending[tracked(file)->kind] = false;
    }
    return rc;
}
int trackedFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return tracked(file)->inner()->pMethods->xFileSize(tracked(file)->inner(), size);
}
int trackedLock(sqlite3_file *file, int level)
{
    return tracked(file)->inner()->pMethods->xLock(tracked(file)->inner(), level);
}
int trackedUnlock(sqlite3_file *file, int level)
{
    return tracked(file)->inner()->pMethods->xUnlock(tracked(file)->inner(), level);
}
int trackedCheckReservedLock(sqlite3_file *file, int *out)
{
    return tracked(file)->inner()->pMethods->xCheckReservedLock(tracked(file)->inner(), out);
}
int trackedFileControl(sqlite3_file *file, int op, void *arg)
{
    return tracked(file)->inner()->pMethods->xFileControl(tracked(file)->inner(), op, arg);
}
int trackedSectorSize(sqlite3_file *file)
{
    return tracked(file)->inner()->pMethods->xSectorSize(tracked(file)->inner());
}
int trackedDeviceCharacteristics(sqlite3_file *file)
{
    return tracked(file)->inner()->pMethods->xDeviceCharacteristics(tracked(file)->inner());
}
int trackedShmMap(sqlite3_file *file, int page, int size, int extend, void volatile **out)
{
    return tracked(file)->inner()->pMethods->xShmMap(tracked(file)->inner(), page, size, extend, out);
}
int trackedShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    return tracked(file)->inner()->pMethods->xShmLock(tracked(file)->inner(), offset, n, flags);
}
void trackedShmBarrier(sqlite3_file *file)
{
    tracked(file)->inner()->pMethods->xShmBarrier(tracked(file)->inner());
}
int trackedShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return tracked(file)->inner()->pMethods->xShmUnmap(tracked(file)->inner(), deleteFlag);
}

// Version 2: no memory-mapped reads, so every page goes through xRead and xWrite.
const sqlite3_io_methods kTrackedMethods = {
    2,
    trackedClose,
    trackedRead,
    trackedWrite,
    trackedTruncate,
    trackedSync,
    trackedFileSize,
    trackedLock,
    trackedUnlock,
    trackedCheckReservedLock,
    trackedFileControl,
    trackedSectorSize,
    trackedDeviceCharacteristics,
    trackedShmMap,
    trackedShmLock,
    trackedShmBarrier,
    trackedShmUnmap,
    nullptr,
    nullptr,
};

int trackedOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *wrapper = tracked(file);
    wrapper->base.pMethods = nullptr;
    wrapper->kind = (flags & SQLITE_OPEN_MAIN_DB) ? MainFile : (flags & SQLITE_OPEN_WAL) ? WalFile : OtherFile;
    const int rc = systemVfs->xOpen(systemVfs, name, wrapper->inner(), flags, outFlags);
    if (wrapper->inner()->pMethods)
        wrapper->base.pMethods = &kTrackedMethods;
    return rc;
}

// Made the default, so the program's own open goes through it.
void registerTrackingVfs()
{
    static sqlite3_vfs vfs;
    if (systemVfs)
        return;
    systemVfs = sqlite3_vfs_find(nullptr);
    vfs = *systemVfs;
    vfs.zName = "tracking";
    vfs.szOsFile = int(sizeof(TrackedFile)) + systemVfs->szOsFile;
    vfs.xOpen = trackedOpen;
    vfs.pNext = nullptr;
    sqlite3_vfs_register(&vfs, 1);
}

SyncRecord takeRecord()
{
    QMutexLocker lock(&recordLock);
    SyncRecord taken = record;
    for (int &syncs : record.syncs)
        syncs = 0;
    return taken;
}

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
        for (int n = 20; n < 23; ++n)
            QVERIFY(wait(db->storeFetched(message(n))).row);
        refusedWrites = 0;
        logFull = true;
        QTRY_VERIFY(refusedWrites > 0);
        logFull = false;

        try {
            if (nextWrite)
                wait(db->storeFetched(message(23)));
            else
                wait(db->commitGrouped());
            QFAIL("the lost group went unreported");
        } catch (const DatabaseError &e) {
            QVERIFY2(e.isStorageFailure(), qPrintable(e.text()));
        }
        // Reported once: the next fetch stores and commits as usual.
        QVERIFY(wait(db->storeFetched(message(24))).row);
        wait(db->commitGrouped());
        QCOMPARE(wait(db->info()).emails, 6);
    }
};

QTEST_GUILESS_MAIN(TestDbDurability)
#include "test_db_durability.moc"
