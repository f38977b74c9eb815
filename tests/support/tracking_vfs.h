#pragma once

// A VFS that wraps the system one, made the default so that the program's own open goes through
// it: it records, per file, the syncs and whether anything written since the last sync is
// pending, and it can refuse writes to the log as a full disk does.
#include <QMutex>
#include <atomic>
#include <sqlite3.h>

namespace morvell::testing {

enum FileKind { MainFile, WalFile, OtherFile, FileKinds };

struct SyncRecord {
    int syncs[FileKinds] = {};
    bool pending[FileKinds] = {}; // written since its last sync
};

inline QMutex recordLock;
inline SyncRecord record;
// While set, writes to the log fail as on a full disk; counts the writes it refused.
inline std::atomic<bool> logFull = false;
inline std::atomic<int> refusedWrites = 0;

// The system VFS's own file follows the wrapper in the block SQLite allocates (8-byte aligned).
struct TrackedFile {
    sqlite3_file base;
    FileKind kind;
    sqlite3_file *inner() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};
static_assert(sizeof(TrackedFile) % alignof(sqlite3_file) == 0);

inline sqlite3_vfs *systemVfs = nullptr;

inline TrackedFile *tracked(sqlite3_file *file)
{
    return reinterpret_cast<TrackedFile *>(file);
}

inline void markPending(sqlite3_file *file)
{
    QMutexLocker lock(&recordLock);
    record.pending[tracked(file)->kind] = true;
}

inline int trackedClose(sqlite3_file *file)
{
    return tracked(file)->inner()->pMethods->xClose(tracked(file)->inner());
}
inline int trackedRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return tracked(file)->inner()->pMethods->xRead(tracked(file)->inner(), buffer, amount, offset);
}
inline int trackedWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    if (logFull && tracked(file)->kind == WalFile) {
        ++refusedWrites;
        return SQLITE_FULL;
    }
    markPending(file);
    return tracked(file)->inner()->pMethods->xWrite(tracked(file)->inner(), buffer, amount, offset);
}
inline int trackedTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    // A log emptied by a checkpoint loses nothing should the cut itself be lost: every frame it
    // held is in the synced main file already.
    if (size > 0 || tracked(file)->kind != WalFile)
        markPending(file);
    return tracked(file)->inner()->pMethods->xTruncate(tracked(file)->inner(), size);
}
inline int trackedSync(sqlite3_file *file, int flags)
{
    const int rc = tracked(file)->inner()->pMethods->xSync(tracked(file)->inner(), flags);
    if (rc == SQLITE_OK) {
        QMutexLocker lock(&recordLock);
        ++record.syncs[tracked(file)->kind];
        record.pending[tracked(file)->kind] = false;
    }
    return rc;
}
inline int trackedFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return tracked(file)->inner()->pMethods->xFileSize(tracked(file)->inner(), size);
}
inline int trackedLock(sqlite3_file *file, int level)
{
    return tracked(file)->inner()->pMethods->xLock(tracked(file)->inner(), level);
}
inline int trackedUnlock(sqlite3_file *file, int level)
{
    return tracked(file)->inner()->pMethods->xUnlock(tracked(file)->inner(), level);
}
inline int trackedCheckReservedLock(sqlite3_file *file, int *out)
{
    return tracked(file)->inner()->pMethods->xCheckReservedLock(tracked(file)->inner(), out);
}
inline int trackedFileControl(sqlite3_file *file, int op, void *arg)
{
    return tracked(file)->inner()->pMethods->xFileControl(tracked(file)->inner(), op, arg);
}
inline int trackedSectorSize(sqlite3_file *file)
{
    return tracked(file)->inner()->pMethods->xSectorSize(tracked(file)->inner());
}
inline int trackedDeviceCharacteristics(sqlite3_file *file)
{
    return tracked(file)->inner()->pMethods->xDeviceCharacteristics(tracked(file)->inner());
}
inline int trackedShmMap(sqlite3_file *file, int page, int size, int extend, void volatile **out)
{
    return tracked(file)->inner()->pMethods->xShmMap(tracked(file)->inner(), page, size, extend, out);
}
inline int trackedShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    return tracked(file)->inner()->pMethods->xShmLock(tracked(file)->inner(), offset, n, flags);
}
inline void trackedShmBarrier(sqlite3_file *file)
{
    tracked(file)->inner()->pMethods->xShmBarrier(tracked(file)->inner());
}
inline int trackedShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return tracked(file)->inner()->pMethods->xShmUnmap(tracked(file)->inner(), deleteFlag);
}

// Version 2: no memory-mapped reads, so every page goes through xRead and xWrite.
inline const sqlite3_io_methods kTrackedMethods = {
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

inline int trackedOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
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
inline void registerTrackingVfs()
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

inline SyncRecord takeRecord()
{
    QMutexLocker lock(&recordLock);
    SyncRecord taken = record;
    for (int &syncs : record.syncs)
        syncs = 0;
    return taken;
}

} // namespace morvell::testing
