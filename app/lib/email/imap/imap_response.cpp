#include "imap_response.h"

#include "core/errors.h"

#include <cstring>
#include <utility>

namespace morvell::imap {

bool Value::isAtom(const char *name) const
{
    return kind == Kind::Atom && text.compare(name, Qt::CaseInsensitive) == 0;
}

void ResponseReader::append(const QByteArray &bytes)
{
    // Drop what was handed out once it is most of the buffer, so large batches are not copied
    // once per response.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        m_scan -= m_start;
        m_lineStart -= m_start;
        m_start = 0;
    }
    m_buffer += bytes;
}

std::optional<qsizetype> literalLength(QByteArrayView digits, qsizetype max)
{
    if (digits.endsWith('+'))
        digits.chop(1);
    if (digits.isEmpty())
        return std::nullopt;
    qsizetype length = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        length = length * 10 + (c - '0');
        // Checked on every digit, so the number never grows past `max` × 10.
        if (length > max)
            return std::nullopt;
    }
    return length;
}

namespace {
[[noreturn]] void protocolError(const QString &what)
{
    throw Failure(QStringLiteral("IMAP protocol error: ") + what);
}

[[noreturn]] void tooManyValues(qsizetype max)
{
    protocolError(QStringLiteral("a response of more than %1 values").arg(max));
}

// A status response or a continuation request ends with human-readable text, never with a
// literal, even when that text happens to end in "{5}".
bool isTextLine(QByteArrayView line)
{
    const qsizetype space = line.indexOf(' ');
    if (space < 0)
        return false;
    if (line.first(space) == "+")
        return true;
    QByteArrayView word = line.sliced(space + 1);
    const qsizetype end = word.indexOf(' ');
    word = end < 0 ? word : word.first(end);
    while (word.endsWith('\n') || word.endsWith('\r'))
        word.chop(1);
    for (const char *status : {"OK", "NO", "BAD", "BYE", "PREAUTH"}) {
        if (word.compare(QByteArrayView(status), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The inside of a "{…}" at the end of the line [lineStart, lineEnd), if the line ends in one.
std::optional<QByteArrayView> literalAtLineEnd(const QByteArray &buffer, qsizetype lineStart, qsizetype lineEnd)
{
    qsizetype end = lineEnd;
    if (end > lineStart && buffer[end - 1] == '\r')
        --end;
    if (end <= lineStart || buffer[end - 1] != '}')
        return std::nullopt;
    const QByteArrayView line(buffer.constData() + lineStart, end - lineStart);
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0)
        return std::nullopt;
    return line.sliced(open + 1, line.size() - open - 2);
}
} // namespace

std::optional<QByteArray> ResponseReader::next()
{
    while (m_scan < m_buffer.size()) {
        const char *data = m_buffer.constData();
        const void *found = std::memchr(data + m_scan, '\n', size_t(m_buffer.size() - m_scan));
        if (!found) {
            // Nothing before the end holds a line end: the next search starts there.
            m_scanned += m_buffer.size() - m_scan;
            m_scan = m_buffer.size();
            break;
        }
        const qsizetype lineEnd = static_cast<const char *>(found) - data;
        m_scanned += lineEnd + 1 - m_scan;
        if (lineEnd - m_lineStart > m_maxLine)
            protocolError(QStringLiteral("a line longer than %1 bytes").arg(m_maxLine));
        // The lines of one response together, too: a response is mostly its literals, and lines
        // without end between tiny literals would make its buffer grow (and be copied) to no end.
        m_lineBytes += lineEnd + 1 - m_lineStart;
        if (m_lineBytes > m_maxLine)
            protocolError(QStringLiteral("a response whose lines take more than %1 bytes").arg(m_maxLine));
        const bool firstLine = m_lineStart == m_start;
        const QByteArrayView line(data + m_lineStart, lineEnd - m_lineStart);
        const auto inside =
            firstLine && isTextLine(line) ? std::nullopt : literalAtLineEnd(m_buffer, m_lineStart, lineEnd);
        if (inside) {
            const auto length = literalLength(*inside, m_maxLiteral);
            if (!length) {
                protocolError(QStringLiteral("a literal of {%1} bytes (at most %2 are accepted)")
                                  .arg(QString::fromLatin1(inside->first(std::min<qsizetype>(inside->size(), 24))))
                                  .arg(m_maxLiteral));
            }
            if (lineEnd + 1 + *length - m_start > maxResponseBytes())
                protocolError(QStringLiteral("a response larger than %1 bytes").arg(maxResponseBytes()));
            // Each literal is a value: a flood of empty ones ends here, long before the byte limit.
            if (++m_literals > m_maxValues)
                tooManyValues(m_maxValues);
            // The literal's bytes are never scanned for line ends; the response goes on after them.
            m_lineStart = m_scan = lineEnd + 1 + *length;
            // Room for the whole literal at once: a large message is not copied each time the
            // buffer would have grown.
            if (m_scan > m_buffer.capacity())
                m_buffer.reserve(m_scan + 64 * 1024);
            continue;
        }
        const qsizetype end = lineEnd + 1;
        m_literals = m_lineBytes = 0;
        if ((end - m_start) * 2 < m_buffer.size()) {
            const QByteArray response = m_buffer.mid(m_start, end - m_start);
            m_start = m_lineStart = m_scan = end;
            return response;
        }
        // Most of the buffer (a large message): it becomes the response and only what follows is
        // copied, instead of copying megabytes into a new allocation.
        QByteArray response = std::exchange(m_buffer, m_buffer.mid(end));
        response.truncate(end);
        response.remove(0, m_start);
        m_start = m_lineStart = m_scan = 0;
        return response;
    }
    if (m_buffer.size() - m_lineStart > m_maxLine)
        protocolError(QStringLiteral("a line longer than %1 bytes").arg(m_maxLine));
    return std::nullopt;
}

namespace {
class Parser {
public:
    Parser(const QByteArray &raw, qsizetype maxValues, qsizetype maxBytes)
        : m_raw(raw), m_maxValues(maxValues), m_maxBytes(maxBytes)
    {
    }

    qsizetype footprint() const { return m_footprint; }

    bool atEnd() const { return m_pos >= m_raw.size() || m_raw[m_pos] == '\r' || m_raw[m_pos] == '\n'; }
    void skipSpaces()
    {
        while (m_pos < m_raw.size() && m_raw[m_pos] == ' ')
            ++m_pos;
    }
    QByteArray rest()
    {
        skipSpaces();
        QByteArray text = m_raw.mid(m_pos);
        while (text.endsWith('\n') || text.endsWith('\r'))
            text.chop(1);
        m_pos = m_raw.size();
        return text;
    }
    qsizetype position() const { return m_pos; }
    void setPosition(qsizetype pos) { m_pos = pos; }

    Value value()
    {
        skipSpaces();
        if (atEnd())
            fail("value expected");
        // Counted before it is built: a response of countless tiny values costs a Value each.
        if (++m_values > m_maxValues)
            tooManyValues(m_maxValues);
        hold(qsizetype(sizeof(Value)));
        const char c = m_raw[m_pos];
        if (c == '(') {
            if (m_depth >= kMaxNesting)
                fail("lists nested too deeply");
            ++m_depth;
            Value v = list();
            --m_depth;
            return v;
        }
        if (c == '"')
            return quoted();
        if (c == '{')
            return literal();
        Value atom = this->atom();
        if (atom.isAtom("NIL"))
            atom.kind = Value::Kind::Nil;
        return atom;
    }

    Value atom()
    {
        Value v;
        int brackets = 0;
        const qsizetype start = m_pos;
        while (m_pos < m_raw.size()) {
            const char c = m_raw[m_pos];
            if (c == '[')
                ++brackets;
            else if (c == ']' && brackets > 0)
                --brackets;
            else if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n'))
                break;
            ++m_pos;
        }
        // A section may carry a partial origin: BODY[]<0>.
        hold(m_pos - start);
        v.text = m_raw.mid(start, m_pos - start);
        if (v.text.isEmpty())
            fail("atom expected");
        return v;
    }

private:
    Value list()
    {
        Value v;
        v.kind = Value::Kind::List;
        ++m_pos; // (
        for (;;) {
            skipSpaces();
            if (m_pos >= m_raw.size())
                fail("unclosed list");
            if (m_raw[m_pos] == ')') {
                ++m_pos;
                return v;
            }
            v.items.append(value());
        }
    }

    Value quoted()
    {
        Value v;
        v.kind = Value::Kind::String;
        ++m_pos; // "
        while (m_pos < m_raw.size()) {
            char c = m_raw[m_pos++];
            if (c == '"') {
                hold(v.text.size());
                return v;
            }
            if (c == '\\' && m_pos < m_raw.size())
                c = m_raw[m_pos++];
            v.text += c;
        }
        fail("unclosed quoted string");
    }

    Value literal()
    {
        const qsizetype close = m_raw.indexOf('}', m_pos);
        if (close < 0)
            fail("bad literal");
        qsizetype start = close + 1;
        if (start < m_raw.size() && m_raw[start] == '\r')
            ++start;
        if (start >= m_raw.size() || m_raw[start] != '\n')
            fail("bad literal");
        // Never more than the bytes that are there, so no length can reach outside them.
        const auto length =
            literalLength(QByteArrayView(m_raw).sliced(m_pos + 1, close - m_pos - 1), m_raw.size() - start - 1);
        if (!length)
            fail("bad literal");
        hold(*length);
        Value v;
        v.kind = Value::Kind::String;
        v.text = m_raw.mid(start + 1, *length);
        m_pos = start + 1 + *length;
        return v;
    }

    void hold(qsizetype bytes)
    {
        m_footprint += bytes;
        if (m_footprint > m_maxBytes)
            protocolError(QStringLiteral("a response of more than %1 bytes once read").arg(m_maxBytes));
    }

    [[noreturn]] void fail(const char *what) const
    {
        throw Failure(QStringLiteral("unreadable IMAP response (%1): %2")
                          .arg(QLatin1String(what), QString::fromUtf8(m_raw.left(120)).trimmed()));
    }

    const QByteArray &m_raw;
    const qsizetype m_maxValues;
    const qsizetype m_maxBytes;
    qsizetype m_pos = 0;
    int m_depth = 0;
    qsizetype m_values = 0;
    qsizetype m_footprint = 0;
};

bool isStatus(const QByteArray &word)
{
    for (const char *status : {"OK", "NO", "BAD", "BYE", "PREAUTH"}) {
        if (word.compare(status, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
} // namespace

Response parseResponse(const QByteArray &raw, qsizetype maxValues, qsizetype maxBytes)
{
    Parser parser(raw, maxValues, maxBytes);
    Response response;
    response.bytes = raw.size();
    response.tag = parser.atom().text;
    if (response.tag == "+") {
        response.text = parser.rest();
        return response;
    }
    parser.skipSpaces();
    const qsizetype afterTag = parser.position();
    if (!parser.atEnd()) {
        const QByteArray word = parser.atom().text;
        if (isStatus(word)) {
            response.status = word.toUpper();
            response.text = parser.rest();
            return response;
        }
    }
    parser.setPosition(afterTag);
    while (!parser.atEnd()) {
        response.data.append(parser.value());
        parser.skipSpaces();
    }
    response.footprint = parser.footprint();
    return response;
}

} // namespace morvell::imap
