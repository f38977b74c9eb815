/*
 * Writes a RecordMap as one compact JSON object in the map's own key order, with QJsonDocument
 * writing each key and value and the object joined by hand.
 */
#include "extraction_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace morvell {

// Written by QJsonDocument inside a one-element array.
QByteArray jsonText(const QJsonValue &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Drops the array's brackets: a value written as ["a"] becomes "a".
    return array.mid(1, array.size() - 2);
}

QByteArray orderedJson(const RecordMap &map)
{
    QByteArray out = "{";
    for (const auto &[key, value] : map.entries()) {
        // More than the opening brace means an entry is already written, so a comma comes first.
        if (out.size() > 1)
            out += ',';
        out += jsonText(key) + ':' + jsonText(QJsonValue::fromVariant(value));
    }
    return out + '}';
}

} // namespace morvell
