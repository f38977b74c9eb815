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
// however the bytes were split on the way.
class ResponseReader {
public:
    void append(const QByteArray &bytes);
    std::optional<QByteArray> next();

private:
    QByteArray m_buffer;
    qsizetype m_start = 0; // first byte of the response being read
    qsizetype m_scan = 0;  // where to look for the next line end
};

// Throws Failure on a response that cannot be read.
Response parseResponse(const QByteArray &raw);

} // namespace morvell::imap
