#pragma once

#include "models/record_map.h"

#include <QList>
#include <QString>
#include <QVariant>

struct sqlite3;

namespace morvell {

// Helpers for code that runs on the database worker. Every value is bound as a parameter.
namespace sql {

// Keeps the statements run on `db` prepared for their next run (a sync stores every message with
// the same few); sql::close() finalizes them. On the thread that runs the connection's statements.
void keepStatements(sqlite3 *db);
// Closes the connection, with the statements kept for it. Never throws.
void close(sqlite3 *&db) noexcept;

// Runs one statement; returns its rows with the columns as keys, in column order.
QList<RecordMap> query(sqlite3 *db, const QString &statement, const QVariantList &args = {});
void exec(sqlite3 *db, const QString &statement, const QVariantList &args = {});
// INSERT OR <conflict> INTO table (keys of row) VALUES (values of row).
void insert(sqlite3 *db, const QString &table, const RecordMap &row, const QString &conflict);
// The same for rows with the same keys, in one statement (none: nothing is run).
void insertRows(sqlite3 *db, const QString &table, const QList<RecordMap> &rows, const QString &conflict);

// Rolls back the open transaction, if SQLite has not already done so itself (as it does after a
// full disk or an I/O error). Never throws: the caller is already failing with the real error.
void rollback(sqlite3 *db) noexcept;
// Sets synchronous=NORMAL again. Never throws: should it fail, the connection stays at FULL,
// which is slower but loses nothing.
void restoreNormalSync(sqlite3 *db) noexcept;

// Runs `body` inside BEGIN IMMEDIATE … COMMIT, rolling back when it or the COMMIT throws.
template <class Fn> void transaction(sqlite3 *db, Fn &&body)
{
    exec(db, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        body();
        exec(db, QStringLiteral("COMMIT"));
    } catch (...) {
        rollback(db);
        throw;
    }
}

// Runs `body` with synchronous=FULL, so what it commits is synced to disk (with everything
// committed before it) by the time it returns; the connection goes back to NORMAL afterwards.
// Outside a transaction only: SQLite refuses to change the level inside one.
template <class Fn> void durably(sqlite3 *db, Fn &&body)
{
    exec(db, QStringLiteral("PRAGMA synchronous=FULL"));
    try {
        body();
    } catch (...) {
        restoreNormalSync(db);
        throw;
    }
    restoreNormalSync(db);
}

} // namespace sql
} // namespace morvell
