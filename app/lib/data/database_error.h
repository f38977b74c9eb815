#pragma once

#include "core/errors.h"

namespace morvell {

// An SQLite failure, with SQLite's own message and result code.
class DatabaseError : public Error {
public:
    DatabaseError(int code, QString message) : m_code(code), m_message(std::move(message)) {}
    int code() const { return m_code; }
    QString text() const override { return QStringLiteral("DatabaseException(%1): %2").arg(m_code).arg(m_message); }

private:
    int m_code;
    QString m_message;
};

} // namespace morvell
