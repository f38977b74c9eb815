#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace morvell::imap {

// Numbers as one IMAP sequence set, ascending, consecutive runs written as ranges: "1:3,5,7:9".
QString sequenceSet(QList<quint32> numbers);

// The criteria of a window search: "SINCE " + the local calendar date of `now` minus
// `windowDays` × 24 hours, written d-Mon-yyyy ("SINCE 3-Feb-2026").
QString sinceCriteria(const QDateTime &now, int windowDays);

// An INTERNALDATE value, "17-Jul-1996 02:44:25 -0700" (the day may lead with a space), at its
// offset; none when it is not one.
std::optional<QDateTime> internalDate(const QByteArray &text);

// A command line as it goes on the wire. A string that cannot be sent as a quoted string (bytes
// outside ASCII) becomes a synchronising literal, so the line is cut into pieces: the server must
// answer "+" before each piece after the first.
class Command {
public:
    explicit Command(const QByteArray &verb) : m_pieces{verb} {}
    Command &atom(const QByteArray &atom);
    // Throws Failure when `value` holds a CR, LF or NUL, which IMAP cannot carry in a string.
    Command &string(const QString &value, const QString &what);
    const QList<QByteArray> &pieces() const { return m_pieces; }
    QByteArray verb() const;

private:
    QList<QByteArray> m_pieces;
};

} // namespace morvell::imap
