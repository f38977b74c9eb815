#pragma once

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <optional>

namespace morvell::imap {

// One value of a server response: an atom (numbers included), a string (quoted or literal),
// NIL or a parenthesised list.
struct Value {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Atom;
    QByteArray text;
    QList<Value> items;

    bool isAtom(const char *name) const;
};

struct Response {
    // "*" for untagged data, "+" for a continuation request, else the command's tag.
    QByteArray tag;
    // OK, NO, BAD, BYE or PREAUTH (upper case) for a status response, else empty.
    QByteArray status;
    // The text after the status (response code included), or after "+".
    QByteArray text;
    // The values of a data response ("* 3 EXISTS" gives 3 and EXISTS).
    QList<Value> data;
    // Its size on the wire, and about what it holds in memory parsed (its values' bytes and a
    // Value each).
    qsizetype bytes = 0;
    qsizetype footprint = 0;
};

// A SEARCH answer holds one value per match, so this is also the most matches a search may have.
inline constexpr qsizetype kDefaultMaxValues = 500000;

// Cuts the incoming byte stream into whole responses: a line plus every literal it announces,
// however the bytes were split on the way. A server that breaks the protocol (a literal length
// that is not a plain number or exceeds `maxLiteral`, lines of one response longer than `maxLine`
// together, more than `maxValues` literals in one response) gets a Failure from `next`, in time
// and memory bounded by the limits.
class ResponseReader {
public:
    static constexpr qsizetype kDefaultMaxLiteral = 64 * 1024 * 1024;
    static constexpr qsizetype kDefaultMaxLine = 8 * 1024 * 1024;

    explicit ResponseReader(qsizetype maxLiteral = kDefaultMaxLiteral, qsizetype maxLine = kDefaultMaxLine,
                            qsizetype maxValues = kDefaultMaxValues)
        : m_maxLiteral(maxLiteral), m_maxLine(maxLine), m_maxValues(maxValues)
    {
    }

    // The most bytes one response may have; its parsed form may hold as many.
    qsizetype maxResponseBytes() const { return m_maxLiteral + m_maxLine; }
    qsizetype maxValues() const { return m_maxValues; }
    // Bytes received and not yet handed out as a response.
    qsizetype pendingBytes() const { return m_buffer.size() - m_start; }
    // Bytes received and not yet looked at (none while a literal's bytes are still coming).
    qsizetype unreadBytes() const { return std::max<qsizetype>(0, m_buffer.size() - m_scan); }

    void append(const QByteArray &bytes);
    // Throws Failure on a protocol error; the reader is of no further use then.
    std::optional<QByteArray> next();
    // Bytes searched for line ends so far: each byte once, however the stream was cut.
    qsizetype scannedBytes() const { return m_scanned; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;     // first byte of the response being read
    qsizetype m_lineStart = 0; // first byte of the line being read
    qsizetype m_scan = 0;      // where to look for the next line end (nothing before it holds one)
    qsizetype m_scanned = 0;
    qsizetype m_literals = 0;  // announced in the response being read
    qsizetype m_lineBytes = 0; // of its lines, literals left out
    qsizetype m_maxLiteral;
    qsizetype m_maxLine;
    qsizetype m_maxValues;
};

// Length of a literal announcement's inside ("123" or "123+" for "{123}"); nullopt when it is
// not a plain decimal number, or exceeds `max`.
std::optional<qsizetype> literalLength(QByteArrayView digits, qsizetype max);

// Throws Failure on a response that cannot be read (lists nested deeper than kMaxNesting
// included), or that holds more than `maxValues` values or more than `maxBytes` once parsed.
inline constexpr int kMaxNesting = 64;
Response parseResponse(const QByteArray &raw, qsizetype maxValues = kDefaultMaxValues,
                       qsizetype maxBytes = ResponseReader::kDefaultMaxLiteral + ResponseReader::kDefaultMaxLine);

} // namespace morvell::imap
