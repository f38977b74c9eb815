#pragma once

#include "core/errors.h"

#include <sqlite3.h>

namespace morvell {

// An SQLite failure, with SQLite's own message and result code.
class DatabaseError : public Error {
public:
    DatabaseError(int code, QString message) : m_code(code), m_message(std::move(message)) {}
    int code() const { return m_code; }
    // The disk or the file refused the write (full, read-only, I/O error, locked, damaged): no
    // later write can be expected to succeed either, so a queue of writes should stop.
    bool isStorageFailure() const
    {
        switch (m_code & 0xff) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
        }
    }
    QString text() const override { return QStringLiteral("DatabaseException(%1): %2").arg(m_code).arg(m_message); }

private:
    int m_code;
    QString m_message;
};

} // namespace morvell
