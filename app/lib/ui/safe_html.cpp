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
    QVariant loadResource(int, const QUrl &) override { return QByteArray(); }
};

void clearBackgroundImage(QTextFormat &format)
{
    format.clearProperty(QTextFormat::BackgroundImageUrl);
    format.clearProperty(QTextFormat::BackgroundBrush);
}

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

} // namespace

QString safeHtml(const QString &html)
{
    ClosedDocument doc;
    doc.setHtml(html);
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
