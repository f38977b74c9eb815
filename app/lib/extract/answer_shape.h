#pragma once

#include <QByteArray>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvell {

// One piece of an answer: text that every answer of its branch holds, a value the model picks
// among fixed texts (a boolean, a constant, null), or a string value (or null) of at most
// `maxChars` characters. A value is written after a space, as in `"key": value`.
struct ShapePart {
    enum class Kind { Fixed, Choice, String };
    Kind kind = Kind::Fixed;
    std::vector<std::string> texts; // Fixed: one; Choice: the alternatives, none a prefix of another
    bool nullable = false;          // String
    int maxChars = 0;               // String
};

// The shape of an answer, compiled from a JSON Schema: an object whose properties, all required,
// come in the order of its `required` list, or an `anyOf` of such objects, one branch each.
// A property is a boolean, a `const`, null, or a string (or string and null) with a `maxLength`.
class AnswerShape {
public:
    static constexpr size_t kMaxBranches = 8;

    // Throws a Failure for a schema outside that subset.
    static AnswerShape fromSchema(const QByteArray &schema);
    // The answer schema the program decodes by, as the repository holds it.
    static QByteArray answerSchema();
    // That schema's shape, compiled once.
    static std::shared_ptr<const AnswerShape> answer();

    const std::vector<std::vector<ShapePart>> &branches() const { return m_branches; }

private:
    std::vector<std::vector<ShapePart>> m_branches;
};

// How far an answer has come through its shape, byte by byte (a token's piece may end inside a
// UTF-8 character). Copied freely: it holds no more than a position per branch.
class AnswerCursor {
public:
    explicit AnswerCursor(std::shared_ptr<const AnswerShape> shape);

    // Takes `bytes` when the shape allows them next; otherwise returns false and stays as it was.
    // Empty text is refused: a token that writes nothing would not move the answer on.
    bool feed(std::string_view bytes);
    bool accepts(std::string_view bytes) const;
    // The answer is whole: nothing may follow.
    bool complete() const;
    // What must come next whatever the model picks, up to the next choice of the model: the
    // text between values, a string's closing quote once it is full, the rest of a value only one
    // way remains for. Empty when the model chooses next.
    std::string fixedText() const;
    // The shortest way to a whole answer from here, for an answer cut short: how many bytes to
    // drop from its end (an unfinished character or escape) and the text to append.
    std::pair<size_t, std::string> closing() const;

private:
    // Where one branch stands.
    struct Position {
        unsigned branch = 0;
        unsigned part = 0;
        int offset = 0;                        // bytes of a Fixed or Choice text matched
        unsigned choices = 0;                  // Choice: the alternatives still matching, one bit each
        int phase = 0;                         // String: see answer_shape.cpp
        int chars = 0;                         // String: characters of the content so far
        int pendingBytes = 0;                  // String: continuation bytes the current character still needs
        int partialBytes = 0;                  // String: bytes of the current unfinished character or escape
        unsigned char low = 0x80, high = 0xBF; // the range of the next continuation byte
    };

    using Positions = std::array<Position, AnswerShape::kMaxBranches>;

    bool step(Position &p, unsigned char byte) const;
    // Takes `bytes` into `live`; false when no branch can take them.
    bool advance(Positions &live, size_t &count, std::string_view bytes) const;
    bool finished(const Position &p) const;
    // Moves past finished parts; false at the end of the branch.
    bool settle(Position &p) const;
    void enter(Position &p, unsigned part) const;
    // The fixed pieces ahead of `p`, each ending at a part's end or at a choice.
    std::vector<std::string> fixedPieces(Position p) const;

    std::shared_ptr<const AnswerShape> m_shape;
    Positions m_live{};
    size_t m_count = 0;
};

} // namespace morvell
