#pragma once

#include <QString>
#include <QStringList>

namespace morvell {

// Marks in a card's text the words a search matched, as the index matches them: case, accents
// and "ß"/"ss" aside, the last word of the search also as the start of a word.
class MatchMarks {
public:
    MatchMarks() = default;
    explicit MatchMarks(const QString &searchText);

    bool isEmpty() const { return m_words.isEmpty(); }
    // Takes the words of `searchText` when it is another text; true then.
    bool follow(const QString &searchText);
    const QString &searchText() const { return m_searchText; }
    // `text` as styled-text markup (its own characters escaped, so no text of an e-mail becomes
    // markup) with each matched word in bold; empty when no word of it matched.
    QString marked(const QString &text) const;

    // A word as the index compares it.
    static QString folded(const QString &word);

private:
    bool matches(const QString &foldedWord) const;

    QString m_searchText;
    QStringList m_words; // folded; the last one matches as a start too
};

} // namespace morvell
