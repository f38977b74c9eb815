/*
 * Splits a search text into words folded by compatibility decomposition, mark removal, case
 * folding and "ß" to "ss". It then walks a card's text the same way, HTML-escaping every piece and
 * wrapping in bold each word whose folded form equals a search word or starts with the last one.
 * follow rebuilds the whole object only when the search text differs.
 */
#include "match_marks.h"

namespace morvell {

namespace {

bool isWordPart(QChar c)
{
    // Combining marks count as word parts, so a decomposed accent does not split its word in two.
    return c.isLetterOrNumber() || c.isMark();
}

// Calls `word(start, length)` for each run of letters and digits of `text`, `other(start,
// length)` for the text between them.
template <class Word, class Other> void splitWords(const QString &text, Word word, Other other)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype start = i;
        const bool inWord = isWordPart(text[i]);
        // Each pass takes one longest run of word or non-word characters, so the callbacks cover
        // the whole text in order with no gaps.
        while (i < text.size() && isWordPart(text[i]) == inWord)
            ++i;
        if (inWord)
            word(start, i - start);
        else
            other(start, i - start);
    }
}

} // namespace

MatchMarks::MatchMarks(const QString &searchText) : m_searchText(searchText)
{
    splitWords(
        searchText, [&](qsizetype start, qsizetype length) { m_words << folded(searchText.mid(start, length)); },
        [](qsizetype, qsizetype) {});
}

bool MatchMarks::follow(const QString &searchText)
{
    if (searchText == m_searchText)
        return false;
    *this = MatchMarks(searchText);
    return true;
}

QString MatchMarks::folded(const QString &word)
{
    QString out;
    for (const QChar c : word.normalized(QString::NormalizationForm_KD)) {
        if (!c.isMark())
            out += c;
    }
    out = out.toCaseFolded();
    // Done after case folding, so "Straße" and "STRASSE" both fold to "strasse".
    out.replace(u'ß', QStringLiteral("ss"));
    return out;
}

bool MatchMarks::matches(const QString &foldedWord) const
{
    for (qsizetype i = 0; i < m_words.size(); ++i) {
        // Only the last search word matches as a prefix: for the search "foo ba", "bar" matches
        // through "ba" but "food" does not.
        if (foldedWord == m_words[i] || (i == m_words.size() - 1 && foldedWord.startsWith(m_words[i])))
            return true;
    }
    return false;
}

QString MatchMarks::marked(const QString &text) const
{
    if (m_words.isEmpty())
        return {};
    QString out;
    bool any = false;
    splitWords(
        text,
        [&](qsizetype start, qsizetype length) {
            const QString word = text.mid(start, length);
            if (matches(folded(word))) {
                any = true;
                out += QStringLiteral("<b>") + word.toHtmlEscaped() + QStringLiteral("</b>");
            } else {
                out += word.toHtmlEscaped();
            }
        },
        [&](qsizetype start, qsizetype length) { out += text.mid(start, length).toHtmlEscaped(); });
    // An empty result tells the caller that no word matched at all.
    return any ? out : QString();
}

} // namespace morvell
