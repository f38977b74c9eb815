#pragma once

#include "models/record_map.h"

#include <QList>
#include <QString>
#include <QVariant>

struct sqlite3;

namespace morvell {

// Helpers for code that runs on the database worker. Every value is bound as a parameter.
namespace sql {

// Runs one statement; returns its rows with the columns as keys, in column order.
QList<RecordMap> query(sqlite3 *db, const QString &statement, const QVariantList &args = {});
void exec(sqlite3 *db, const QString &statement, const QVariantList &args = {});
// INSERT OR <conflict> INTO table (keys of row) VALUES (values of row).
void insert(sqlite3 *db, const QString &table, const RecordMap &row, const QString &conflict);

// Runs `body` inside BEGIN IMMEDIATE … COMMIT, rolling back when it throws.
template<class Fn>
void transaction(sqlite3 *db, Fn &&body)
{
    exec(db, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        body();
    } catch (...) {
        exec(db, QStringLiteral("ROLLBACK"));
        throw;
    }
    exec(db, QStringLiteral("COMMIT"));
}

} // namespace sql
} // namespace morvell
