/*
 * Compiles a restricted JSON Schema into a byte-level grammar and checks generated output against
 * it. fromSchema turns each alternative object into a list of ShapeParts: Fixed literal text, a
 * Choice among literal values, or a capped String. AnswerCursor keeps one Position for each branch
 * still consistent with the bytes seen. feed commits bytes, accepts tests them on a copy, complete
 * reports whether some branch has ended, fixedText gives the text every live branch must produce
 * next, and closing gives bytes that end the first live branch validly. Many cursors can share one
 * compiled shape through its shared pointer.
 */
#include "answer_shape.h"

#include "answer_schema_text.h"
#include "core/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <bit>

namespace morvell {

namespace {

// The phases of a String part.
enum Phase {
    // A String value moves from BeforeSpace (the space after the colon) to AfterSpace (a quote, or
    // n for null when nullable), then to InNull or InContent, to InEscape after a backslash, and
    // to Closed after the closing quote.
    BeforeSpace = 0,
    AfterSpace = 1,
    InNull = 2,
    InContent = 3,
    InEscape = 4,
    Closed = 5,
};

constexpr std::string_view kNull = "null";
// The largest maxLength a schema may set, counted in characters. A multi-byte character or an
// escape counts as one.
constexpr int kLongestString = 10000;

// Marked noreturn so that constantText may end on this call without a return.
[[noreturn]] void unsupported(const QString &what)
{
    throw Failure(QStringLiteral("the answer schema is not supported: ") + what);
}

ShapePart fixed(std::string text)
{
    return {ShapePart::Kind::Fixed, {std::move(text)}, false, 0};
}

// Because no value may begin another, step can tell values apart byte by byte and finished can
// never see two complete values at once. Identical values count as prefixes too. Each value holds
// one bit of the choices mask.
ShapePart choice(std::vector<std::string> texts)
{
    for (const std::string &a : texts) {
        for (const std::string &b : texts) {
            if (&a != &b && b.starts_with(a))
                unsupported(QStringLiteral("one value is the beginning of another"));
        }
    }
    if (texts.empty() || texts.size() > 32)
        unsupported(QStringLiteral("a value needs 1 to 32 choices"));
    return {ShapePart::Kind::Choice, std::move(texts), false, 0};
}

// A constant as the model writes it after the key's colon.
std::string constantText(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? " true" : " false";
    if (value.isNull())
        return " null";
    if (value.isString()) {
        // Writing the value as a one-element JSON array and cutting off the brackets gives the
        // string with JSON's own quoting and escapes; for example, a"b becomes "a\"b".
        const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return ' ' + json.mid(1, json.size() - 2).toStdString();
    }
    unsupported(QStringLiteral("a constant that is not a boolean, a string or null"));
}

ShapePart valuePart(const QString &key, const QJsonObject &schema)
{
    if (schema.contains(QStringLiteral("const")))
        return choice({constantText(schema.value(QStringLiteral("const")))});
    if (schema.contains(QStringLiteral("enum"))) {
        std::vector<std::string> texts;
        for (const QJsonValue &v : schema.value(QStringLiteral("enum")).toArray())
            texts.push_back(constantText(v));
        return choice(std::move(texts));
    }
    // type may be a string or an array and is sorted, so ["string","null"] and ["null","string"]
    // both give a nullable string. Only boolean, null, string, or string with null are accepted.
    QStringList types;
    const QJsonValue type = schema.value(QStringLiteral("type"));
    if (type.isString())
        types << type.toString();
    for (const QJsonValue &t : type.toArray())
        types << t.toString();
    types.sort();
    if (types == QStringList{QStringLiteral("boolean")})
        return choice({" true", " false"});
    if (types == QStringList{QStringLiteral("null")})
        return choice({" null"});
    const bool nullable = types == QStringList{QStringLiteral("null"), QStringLiteral("string")};
    if (!nullable && types != QStringList{QStringLiteral("string")})
        unsupported(QStringLiteral("the type of \"%1\"").arg(key));
    // Every string needs a cap, so an answer can never run on.
    const int cap = schema.value(QStringLiteral("maxLength")).toInt(0);
    if (cap < 1 || cap > kLongestString)
        unsupported(QStringLiteral("\"%1\" needs a maxLength from 1 to %2").arg(key).arg(kLongestString));
    return {ShapePart::Kind::String, {}, nullable, cap};
}

std::vector<ShapePart> objectBranch(const QJsonObject &schema)
{
    // Only a closed object with every property required is accepted, so an answer lists each key
    // exactly once, in a known order.
    if (schema.contains(QStringLiteral("type")) && schema.value(QStringLiteral("type")) != QStringLiteral("object"))
        unsupported(QStringLiteral("an answer that is not an object"));
    if (schema.value(QStringLiteral("additionalProperties")) != QJsonValue(false))
        unsupported(QStringLiteral("an object that allows other keys"));
    const QJsonObject properties = schema.value(QStringLiteral("properties")).toObject();
    const QJsonArray required = schema.value(QStringLiteral("required")).toArray();
    if (properties.isEmpty() || required.size() != properties.size())
        unsupported(QStringLiteral("an object whose keys are not all required"));
    // Keys are limited to letters, digits and underscore, so they go into the fixed text without
    // JSON escaping.
    static const QRegularExpression plainKey(QStringLiteral("^[A-Za-z0-9_]+$"));
    std::vector<ShapePart> parts;
    // The keys in the order `required` lists them: a JSON object's own order is not kept.
    for (qsizetype i = 0; i < required.size(); ++i) {
        const QString key = required.at(i).toString();
        if (!properties.contains(key) || !plainKey.match(key).hasMatch())
            unsupported(QStringLiteral("the key \"%1\"").arg(key));
        // For example, required ["task","due"] yields {"task": then a value, then , "due": then a
        // value, then }. The space before each value belongs to the value part.
        parts.push_back(fixed((i == 0 ? "{\"" : ", \"") + key.toStdString() + "\":"));
        parts.push_back(valuePart(key, properties.value(key).toObject()));
    }
    parts.push_back(fixed("}"));
    return parts;
}

} // namespace

AnswerShape AnswerShape::fromSchema(const QByteArray &schema)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(schema, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw Failure(QStringLiteral("the answer schema is not a JSON object: ") + error.errorString());
    const QJsonObject root = doc.object();
    AnswerShape shape;
    // anyOf wins when both are present. With neither, the root itself is the single branch.
    const QString alternatives =
        root.contains(QStringLiteral("anyOf")) ? QStringLiteral("anyOf") : QStringLiteral("oneOf");
    if (root.contains(alternatives)) {
        for (const QJsonValue &branch : root.value(alternatives).toArray())
            shape.m_branches.push_back(objectBranch(branch.toObject()));
    } else {
        shape.m_branches.push_back(objectBranch(root));
    }
    if (shape.m_branches.empty() || shape.m_branches.size() > kMaxBranches)
        unsupported(QStringLiteral("it needs 1 to %1 alternatives").arg(kMaxBranches));
    return shape;
}

QByteArray AnswerShape::answerSchema()
{
    return QByteArray(kAnswerSchemaText);
}

std::shared_ptr<const AnswerShape> AnswerShape::answer()
{
    // Compiled on first use, and later calls share that one shape. A schema that cannot be
    // compiled throws from the call that needs it.
    static const std::shared_ptr<const AnswerShape> shape =
        std::make_shared<const AnswerShape>(fromSchema(answerSchema()));
    return shape;
}

// Every branch starts live at its first part; bytes then prune the branches that cannot match.
AnswerCursor::AnswerCursor(std::shared_ptr<const AnswerShape> shape) : m_shape(std::move(shape))
{
    m_count = m_shape->branches().size();
    for (size_t i = 0; i < m_count; ++i) {
        m_live[i].branch = unsigned(i);
        enter(m_live[i], 0);
    }
}

// Resets the position to the start of `part`. For a Choice, every value starts live; for example,
// three values give the mask 0b111.
void AnswerCursor::enter(Position &p, unsigned part) const
{
    const ShapePart &shape = m_shape->branches()[p.branch][part];
    p = Position{p.branch, part};
    p.choices = shape.kind == ShapePart::Kind::Choice ? (1u << shape.texts.size()) - 1 : 0;
}

// A Choice is finished when a still-live value has been read in full; since no value begins
// another, at most one can be.
bool AnswerCursor::finished(const Position &p) const
{
    const ShapePart &part = m_shape->branches()[p.branch][p.part];
    switch (part.kind) {
    case ShapePart::Kind::Fixed:
        return size_t(p.offset) == part.texts[0].size();
    case ShapePart::Kind::Choice:
        for (size_t i = 0; i < part.texts.size(); ++i) {
            if ((p.choices >> i & 1) && part.texts[i].size() == size_t(p.offset))
                return true;
        }
        return false;
    case ShapePart::Kind::String:
        return p.phase == Closed || (p.phase == InNull && size_t(p.offset) == kNull.size());
    }
    return false;
}

// Steps past every finished part. false means the branch's last part is done, so the branch takes
// no more bytes.
bool AnswerCursor::settle(Position &p) const
{
    while (finished(p)) {
        if (p.part + 1 == m_shape->branches()[p.branch].size())
            return false;
        enter(p, p.part + 1);
    }
    return true;
}

// Fixed and Choice parts match literally. A String runs its phase machine, checks content as UTF-8
// and counts characters against maxChars.
bool AnswerCursor::step(Position &p, unsigned char byte) const
{
    if (!settle(p))
        return false;
    const ShapePart &part = m_shape->branches()[p.branch][p.part];
    switch (part.kind) {
    case ShapePart::Kind::Fixed:
        if (part.texts[0][size_t(p.offset)] != char(byte))
            return false;
        ++p.offset;
        return true;
    case ShapePart::Kind::Choice: {
        unsigned left = 0;
        for (size_t i = 0; i < part.texts.size(); ++i) {
            const std::string &text = part.texts[i];
            if ((p.choices >> i & 1) && text.size() > size_t(p.offset) && text[size_t(p.offset)] == char(byte))
                left |= 1u << i;
        }
        if (!left)
            return false;
        p.choices = left;
        ++p.offset;
        return true;
    }
    case ShapePart::Kind::String:
        break;
    }
    switch (p.phase) {
    case BeforeSpace:
        if (byte != ' ')
            return false;
        p.phase = AfterSpace;
        return true;
    case AfterSpace:
        if (byte == '"') {
            p.phase = InContent;
            return true;
        }
        if (part.nullable && byte == 'n') {
            p.phase = InNull;
            p.offset = 1;
            return true;
        }
        return false;
    case InNull:
        if (kNull[size_t(p.offset)] != char(byte))
            return false;
        ++p.offset;
        return true;
    case InEscape:
        // The short escapes only: \u could leave half a surrogate pair at a cut.
        if (std::string_view("\"\\/bfnrt").find(char(byte)) == std::string_view::npos)
            return false;
        p.phase = InContent;
        p.partialBytes = 0;
        return true;
    case InContent:
        break;
    default:
        return false;
    }
    // Inside a multi-byte character, the byte must lie in the range its lead byte allowed; later
    // bytes use the usual 0x80 to 0xBF.
    if (p.pendingBytes > 0) {
        if (byte < p.low || byte > p.high)
            return false;
        p.low = 0x80;
        p.high = 0xBF;
        ++p.partialBytes;
        if (--p.pendingBytes == 0)
            p.partialBytes = 0;
        return true;
    }
    if (byte == '"') {
        p.phase = Closed;
        return true;
    }
    // Refused: control bytes, stray continuation bytes, the overlong leads C0 and C1, leads above
    // F4, and any new character past maxChars. The closing quote is checked first, so it is still
    // taken at the cap.
    if (byte < 0x20 || (byte >= 0x80 && byte < 0xC2) || byte > 0xF4 || p.chars >= part.maxChars)
        return false;
    ++p.chars;
    if (byte == '\\') {
        p.phase = InEscape;
        // partialBytes counts the bytes of an unfinished character or escape, so closing can drop
        // them.
        p.partialBytes = 1;
    } else if (byte >= 0xC2) {
        // UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past U+10FFFF.
        p.pendingBytes = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
        // E0 needs A0 to BF next, F0 needs 90 to BF, ED allows only 80 to 9F, and F4 only 80 to
        // 8F. So E2 82 AC passes, while ED A0 80 is refused.
        p.low = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
        p.high = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
        p.partialBytes = 1;
    }
    return true;
}

// Each byte steps every live position and moves the survivors to the front. The walk fails once
// none survive, and empty input is refused.
bool AnswerCursor::advance(Positions &live, size_t &count, std::string_view bytes) const
{
    if (bytes.empty())
        return false;
    for (const char c : bytes) {
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) {
            if (step(live[i], static_cast<unsigned char>(c)))
                live[kept++] = live[i];
        }
        if (kept == 0)
            return false;
        count = kept;
    }
    return true;
}

// Works on a copy, so a rejected chunk leaves the cursor as it was.
bool AnswerCursor::feed(std::string_view bytes)
{
    Positions live = m_live;
    size_t count = m_count;
    if (!advance(live, count, bytes))
        return false;
    m_live = live;
    m_count = count;
    return true;
}

bool AnswerCursor::accepts(std::string_view bytes) const
{
    // Called for many tokens a pick: the positions are copied, not the shape's handle.
    Positions live = m_live;
    size_t count = m_count;
    return advance(live, count, bytes);
}

// True as soon as one branch has consumed its last part, even if others are still mid-way.
bool AnswerCursor::complete() const
{
    for (size_t i = 0; i < m_count; ++i) {
        Position p = m_live[i];
        if (!settle(p))
            return true;
    }
    return false;
}

// Collects the text forced from p: the rest of a Fixed part, the one value left of a Choice, the
// rest of null once begun, and the closing quote of a string at its cap. It stops where more than
// one byte could follow.
std::vector<std::string> AnswerCursor::fixedPieces(Position p) const
{
    std::vector<std::string> pieces;
    while (settle(p)) {
        const ShapePart &part = m_shape->branches()[p.branch][p.part];
        if (part.kind == ShapePart::Kind::Fixed) {
            pieces.push_back(part.texts[0].substr(size_t(p.offset)));
            p.offset = int(part.texts[0].size());
        } else if (part.kind == ShapePart::Kind::Choice && std::has_single_bit(p.choices)) {
            const std::string &text = part.texts[size_t(std::countr_zero(p.choices))];
            pieces.push_back(text.substr(size_t(p.offset)));
            p.offset = int(text.size());
        } else if (part.kind == ShapePart::Kind::String && p.phase == InNull) {
            pieces.emplace_back(kNull.substr(size_t(p.offset)));
            p.offset = int(kNull.size());
        } else if (part.kind == ShapePart::Kind::String && p.phase == InContent && p.pendingBytes == 0 &&
                   p.chars >= part.maxChars) {
            pieces.emplace_back("\"");
            p.phase = Closed;
        } else {
            break;
        }
    }
    return pieces;
}

std::string AnswerCursor::fixedText() const
{
    if (m_count == 0)
        return {};
    std::vector<std::string> common = fixedPieces(m_live[0]);
    // Where branches differ, only the whole pieces they share: the text up to a part's end.
    for (size_t i = 1; i < m_count; ++i) {
        const std::vector<std::string> other = fixedPieces(m_live[i]);
        const auto end = std::mismatch(common.begin(), common.end(), other.begin(), other.end()).first;
        common.erase(end, common.end());
    }
    std::string text;
    for (const std::string &piece : common)
        text += piece;
    return text;
}

// Ends the answer along the first live branch, using the shortest valid value for each remaining
// part: null when nullable, else an empty string. drop is how many trailing bytes must be removed
// before text is appended.
std::pair<size_t, std::string> AnswerCursor::closing() const
{
    if (m_count == 0 || complete())
        return {0, {}};
    Position p = m_live[0];
    settle(p);
    const std::vector<ShapePart> &parts = m_shape->branches()[p.branch];
    size_t drop = 0;
    std::string text;
    const ShapePart &current = parts[p.part];
    switch (current.kind) {
    case ShapePart::Kind::Fixed:
        text = current.texts[0].substr(size_t(p.offset));
        break;
    case ShapePart::Kind::Choice:
        // The lowest-numbered value still live is completed; each later Choice contributes its
        // first value.
        text = current.texts[size_t(std::countr_zero(p.choices))].substr(size_t(p.offset));
        break;
    case ShapePart::Kind::String:
        if (p.phase == BeforeSpace || p.phase == AfterSpace)
            text = std::string(p.phase == BeforeSpace ? " " : "") + (current.nullable ? "null" : "\"\"");
        else if (p.phase == InNull)
            text = kNull.substr(size_t(p.offset));
        else {
            drop = size_t(p.partialBytes);
            text = "\"";
        }
        break;
    }
    for (size_t i = p.part + 1; i < parts.size(); ++i) {
        const ShapePart &part = parts[i];
        if (part.kind == ShapePart::Kind::String)
            text += part.nullable ? " null" : " \"\"";
        else
            text += part.texts[0];
    }
    return {drop, text};
}

} // namespace morvell
