/*
 * Sanitises e-mail HTML in two stages: a text pass flattens tables nested deeper than
 * kMaxTableDepth, then Qt's rich-text parser builds a document that refuses every resource load.
 * The document is walked to clear background images from frames, table cells, blocks and character
 * runs, and to remove inline images. It is then written back out as Qt's own HTML, not the input
 * markup.
 */
#include "safe_html.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace morvell {
namespace {

// Refuses every resource while the HTML is parsed (a <link rel="stylesheet"> is fetched at
// parse time).
class ClosedDocument : public QTextDocument {
protected:
    // Every resource request gets an empty result, so nothing is read from a URL while setHtml
    // runs.
    QVariant loadResource(int, const QUrl &) override { return QByteArray(); }
};

// The brush goes with the URL, so a background colour set in the same format is lost as well.
void clearBackgroundImage(QTextFormat &format)
{
    format.clearProperty(QTextFormat::BackgroundImageUrl);
    format.clearProperty(QTextFormat::BackgroundBrush);
}

// Recurses through the whole frame tree; table cells carry their own character formats, which the
// frame format does not cover.
void cleanFrames(QTextFrame *frame)
{
    QTextFrameFormat format = frame->frameFormat();
    if (format.hasProperty(QTextFormat::BackgroundImageUrl)) {
        clearBackgroundImage(format);
        frame->setFrameFormat(format);
    }
    if (auto *table = qobject_cast<QTextTable *>(frame)) {
        for (int row = 0; row < table->rows(); ++row)
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                QTextCharFormat cellFormat = cell.format();
                if (cellFormat.hasProperty(QTextFormat::BackgroundImageUrl)) {
                    clearBackgroundImage(cellFormat);
                    cell.setFormat(cellFormat);
                }
            }
    }
    for (QTextFrame *child : frame->childFrames())
        cleanFrames(child);
}

// Table tags past this depth are dropped, their cells' content kept: laying out nested tables
// takes time exponential in their depth (20 levels, a kilobyte of mail, took 15 s), while real
// mail rarely nests more than a few.
constexpr int kMaxTableDepth = 8;

bool isTableTag(QStringView name)
{
    static const QStringList kTags{QStringLiteral("table"), QStringLiteral("tbody"),  QStringLiteral("thead"),
                                   QStringLiteral("tfoot"), QStringLiteral("tr"),     QStringLiteral("td"),
                                   QStringLiteral("th"),    QStringLiteral("caption")};
    return kTags.contains(name.toString(), Qt::CaseInsensitive);
}

// One pass over the tags (quoted attribute values and comments skipped whole): the tables deeper
// than kMaxTableDepth lose their table tags, a row's end becomes a line break and a cell's a space.
QString flattenDeepTables(const QString &html)
{
    QString out;
    out.reserve(html.size());
    int depth = 0;
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype open = html.indexOf(QLatin1Char('<'), i);
        if (open < 0) {
            out += QStringView(html).mid(i);
            break;
        }
        out += QStringView(html).mid(i, open - i);
        qsizetype end;
        // A comment is copied whole, and one that is never closed runs to the end of the input.
        if (QStringView(html).mid(open).startsWith(QLatin1String("<!--"))) {
            end = html.indexOf(QLatin1String("-->"), open + 4);
            end = end < 0 ? html.size() : end + 3;
            out += QStringView(html).mid(open, end - open);
            i = end;
            continue;
        }
        QChar quote;
        // A '>' inside quotes does not end the tag: in <td title="a>b"> the scan stops only at the
        // last character.
        for (end = open + 1; end < html.size(); ++end) {
            const QChar c = html.at(end);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
        }
        // A tag that is never closed takes the rest of the input.
        end = std::min(end + 1, html.size());
        const QStringView tag = QStringView(html).mid(open, end - open);
        const bool closing = tag.size() > 1 && tag.at(1) == QLatin1Char('/');
        // The name is the run of letters and digits after "<" or "</": "</TD >" gives a closing
        // tag named "TD".
        qsizetype nameEnd = closing ? 2 : 1;
        while (nameEnd < tag.size() && tag.at(nameEnd).isLetterOrNumber())
            ++nameEnd;
        const QStringView name = tag.mid(closing ? 2 : 1, nameEnd - (closing ? 2 : 1));
        const bool table = name.compare(QLatin1String("table"), Qt::CaseInsensitive) == 0;
        // An opening table counts before the depth test and a closing one after, so both tags of a
        // level-9 table are deep: its <table> raises the depth to 9, and its </table> is tested at
        // 9 before the depth drops to 8.
        if (table && !closing)
            ++depth;
        const bool deep = depth > kMaxTableDepth;
        if (table && closing)
            depth = std::max(0, depth - 1);
        // Deep opening table tags vanish, a deep </tr> becomes <br>, and any other deep closing
        // table tag becomes a space so cell texts stay apart.
        if (deep && isTableTag(name)) {
            if (closing && name.compare(QLatin1String("tr"), Qt::CaseInsensitive) == 0)
                out += QLatin1String("<br>");
            else if (closing)
                out += QLatin1Char(' ');
        } else {
            out += tag;
        }
        i = end;
    }
    return out;
}

} // namespace

QString safeHtml(const QString &html)
{
    ClosedDocument doc;
    // Flattening first keeps the parser away from the deep nesting, and the ClosedDocument makes
    // the parse load nothing.
    doc.setHtml(flattenDeepTables(html));
    cleanFrames(doc.rootFrame());
    // Walk backwards so that removing an image does not shift the fragments still to visit.
    QList<QPair<int, int>> images;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat blockFormat = block.blockFormat();
        if (blockFormat.hasProperty(QTextFormat::BackgroundImageUrl)) {
            clearBackgroundImage(blockFormat);
            QTextCursor(block).setBlockFormat(blockFormat);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Image runs are collected and removed after the walk; other runs have a background
            // image stripped in place, keeping their text.
            if (fragment.charFormat().isImageFormat())
                images.append({fragment.position(), fragment.length()});
            else if (fragment.charFormat().hasProperty(QTextFormat::BackgroundImageUrl)) {
                QTextCursor cursor(&doc);
                cursor.setPosition(fragment.position());
                cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                QTextCharFormat format = fragment.charFormat();
                clearBackgroundImage(format);
                cursor.setCharFormat(format);
            }
        }
    }
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        QTextCursor cursor(&doc);
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    return doc.toHtml();
}

} // namespace morvell
