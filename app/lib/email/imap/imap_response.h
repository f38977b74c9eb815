#pragma once

#include <QByteArray>
#include <QList>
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
};

// Cuts the incoming byte stream into whole responses: a line plus every literal it announces,
// however the bytes were split on the way. A server that breaks the protocol (a literal length
// that is not a plain number or exceeds `maxLiteral`, a line longer than `maxLine`) gets a
// Failure from `next`, in time and memory bounded by the two limits.
class ResponseReader {
public:
    static constexpr qsizetype kDefaultMaxLiteral = 64 * 1024 * 1024;
    static constexpr qsizetype kDefaultMaxLine = 8 * 1024 * 1024;

    explicit ResponseReader(qsizetype maxLiteral = kDefaultMaxLiteral, qsizetype maxLine = kDefaultMaxLine)
        : m_maxLiteral(maxLiteral), m_maxLine(maxLine)
    {
    }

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
    qsizetype m_maxLiteral;
    qsizetype m_maxLine;
};

// Length of a literal announcement's inside ("123" or "123+" for "{123}"); nullopt when it is
// not a plain decimal number, or exceeds `max`.
std::optional<qsizetype> literalLength(QByteArrayView digits, qsizetype max);

// Throws Failure on a response that cannot be read (lists nested deeper than kMaxNesting
// included).
inline constexpr int kMaxNesting = 64;
Response parseResponse(const QByteArray &raw);

} // namespace morvell::imap
