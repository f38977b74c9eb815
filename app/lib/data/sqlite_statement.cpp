#include "sqlite_statement.h"

#include "database_error.h"

#include <sqlite3.h>

namespace morvell::sql {

namespace {

[[noreturn]] void fail(sqlite3 *db, const QString &statement)
{
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_MISUSE;
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("database is not open");
    throw DatabaseError(code, message + QStringLiteral(", SQL: ") + statement);
}

void bind(sqlite3 *db, sqlite3_stmt *stmt, int index, const QVariant &value, const QString &statement)
{
    int rc = SQLITE_OK;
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

QList<RecordMap> query(sqlite3 *db, const QString &statement, const QVariantList &args)
{
    if (!db)
        fail(db, statement);
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = statement.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        fail(db, statement);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> guard(stmt, sqlite3_finalize);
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
    QStringList placeholders;
    QVariantList values;
    for (const auto &[key, value] : row.entries()) {
        placeholders << QStringLiteral("?");
        values << value;
    }
    exec(db,
         QStringLiteral("INSERT OR %1 INTO %2 (%3) VALUES (%4)")
             .arg(conflict, table, row.keys().join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", "))),
         values);
}

} // namespace morvell::sql
