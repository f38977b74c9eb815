/*
 * Runs SQL statements on SQLite connections for the database worker. query prepares a statement,
 * or takes one already prepared and kept for the same connection and text, then binds the QVariant
 * arguments by position. It steps the statement and turns each row into a RecordMap keyed by
 * column name; exec, insert and insertRows all go through it. Prepared statements are kept only
 * for connections registered by keepStatements, in a per-thread map keyed by connection and then
 * by UTF-8 text, and close finalizes them before closing. Every failure is thrown as a
 * DatabaseError carrying SQLite's code and message followed by the statement text.
 */
#include "sqlite_statement.h"

#include "database_error.h"

#include <QScopeGuard>

#include <QHash>
#include <sqlite3.h>
#include <unordered_map>

namespace morvell::sql {

namespace {

// Prepared statements of the connections that keep them, by text; each is taken out while it runs.
thread_local std::unordered_map<sqlite3 *, QHash<QByteArray, sqlite3_stmt *>> t_kept;
// Enough for every fixed statement; texts built from input come and go.
constexpr qsizetype kKeptStatements = 64;

// Empties the whole map, so the next run of every text is prepared anew; close calls it, and so
// does query once the limit is reached.
void finalizeAll(QHash<QByteArray, sqlite3_stmt *> &kept)
{
    for (sqlite3_stmt *stmt : std::as_const(kept))
        sqlite3_finalize(stmt);
    kept.clear();
}

[[noreturn]] void fail(sqlite3 *db, const QString &statement)
{
    // With no connection there is no SQLite error to read, so SQLITE_MISUSE and a fixed message
    // are reported.
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_MISUSE;
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("database is not open");
    throw DatabaseError(code, message + QStringLiteral(", SQL: ") + statement);
}

void bind(sqlite3 *db, sqlite3_stmt *stmt, int index, const QVariant &value, const QString &statement)
{
    int rc = SQLITE_OK;
    // Both an invalid and a null QVariant bind NULL. Bool binds 0 or 1, and every integer type
    // binds as a 64-bit integer.
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int(stmt, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(stmt, index, value.toDouble());
            break;
        // Any other type binds as its toString() text in UTF-8. SQLITE_TRANSIENT makes SQLite copy
        // it, because the local array dies at the end of this block.
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        }
    }
    if (rc != SQLITE_OK)
        fail(db, statement);
}

QVariant column(sqlite3_stmt *stmt, int i)
{
    // The type follows the storage class of this row's value, so one column can give different
    // QVariant types from row to row.
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, i));
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_BLOB:
        return QVariant(
            QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)), sqlite3_column_bytes(stmt, i)));
    default:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
                                          sqlite3_column_bytes(stmt, i)));
    }
}

} // namespace

void keepStatements(sqlite3 *db)
{
    if (db)
        t_kept.try_emplace(db);
}

void close(sqlite3 *&db) noexcept
{
    // Kept statements must be finalized before the connection closes.
    const auto kept = t_kept.find(db);
    if (kept != t_kept.end()) {
        finalizeAll(kept->second);
        t_kept.erase(kept);
    }
    sqlite3_close_v2(db);
    db = nullptr;
}

QList<RecordMap> query(sqlite3 *db, const QString &statement, const QVariantList &args)
{
    if (!db)
        fail(db, statement);
    const QByteArray text = statement.toUtf8();
    const auto found = t_kept.find(db);
    QHash<QByteArray, sqlite3_stmt *> *kept = found == t_kept.end() ? nullptr : &found->second;
    // take() removes the statement from the map while it runs. A nested query of the same text on
    // this connection therefore prepares its own copy instead of resetting this one.
    sqlite3_stmt *stmt = kept ? kept->take(text) : nullptr;
    if (!stmt && sqlite3_prepare_v3(db, text.constData(), int(text.size()), kept ? SQLITE_PREPARE_PERSISTENT : 0, &stmt,
                                    nullptr) != SQLITE_OK)
        fail(db, statement);
    // Runs on return and on a throw alike, so a failed bind or step still resets the statement,
    // clears its bindings and returns it to the map.
    const auto done = qScopeGuard([&] {
        if (!kept) {
            sqlite3_finalize(stmt);
            return;
        }
        // Reset, so that a kept statement holds no read transaction open.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // At the limit the whole map goes, not one entry. With 64 kept, the next return finalizes
        // all 64 and keeps only this statement.
        if (kept->size() >= kKeptStatements)
            finalizeAll(*kept);
        if (const auto other = kept->find(text); other != kept->end()) {
            sqlite3_finalize(stmt); // the same text ran twice at once; one copy is enough
            return;
        }
        kept->insert(text, stmt);
    });
    for (int i = 0; i < args.size(); ++i)
        bind(db, stmt, i + 1, args.at(i), statement);

    QList<RecordMap> rows;
    const int columns = sqlite3_column_count(stmt);
    // Converted once: every row shares these keys.
    QStringList names;
    names.reserve(columns);
    for (int i = 0; i < columns; ++i)
        names << QString::fromUtf8(sqlite3_column_name(stmt, i));
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail(db, statement);
        RecordMap row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.insert(names.at(i), column(stmt, i));
        rows.append(std::move(row));
    }
    return rows;
}

void exec(sqlite3 *db, const QString &statement, const QVariantList &args)
{
    query(db, statement, args);
}

void rollback(sqlite3 *db) noexcept
{
    // Acts only while a transaction is open, and ignores the result of the ROLLBACK.
    if (db && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void restoreNormalSync(sqlite3 *db) noexcept
{
    if (db)
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
}

void insert(sqlite3 *db, const QString &table, const RecordMap &row, const QString &conflict)
{
    insertRows(db, table, {row}, conflict);
}

void insertRows(sqlite3 *db, const QString &table, const QList<RecordMap> &rows, const QString &conflict)
{
    if (rows.isEmpty())
        return;
    const QStringList keys = rows.first().keys();
    // For 3 keys, "?, " repeated gives "?, ?, ?, ", which chopped and wrapped becomes "(?, ?, ?)".
    // Two rows then give "(?, ?, ?), (?, ?, ?)".
    const QString tuple = QLatin1Char('(') + QStringLiteral("?, ").repeated(keys.size()).chopped(2) + QLatin1Char(')');
    QVariantList values;
    values.reserve(keys.size() * rows.size());
    for (const RecordMap &row : rows) {
        // Values are appended in each row's own entry order against the first row's column list,
        // so every row must have the same keys as the first.
        if (row.keys() != keys)
            throw DatabaseError(SQLITE_MISUSE, QStringLiteral("rows of other columns in one insert into ") + table);
        for (const auto &[key, value] : row.entries())
            values << value;
    }
    // The conflict word, the table and the column names go into the SQL text as they are; only the
    // values are bound as parameters.
    exec(db,
         QStringLiteral("INSERT OR %1 INTO %2 (%3) VALUES %4")
             .arg(conflict, table, keys.join(QStringLiteral(", ")),
                  (tuple + QStringLiteral(", ")).repeated(rows.size()).chopped(2)),
         values);
}

} // namespace morvell::sql
