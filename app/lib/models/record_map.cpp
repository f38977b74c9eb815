/*
 * Stores a record as an ordered list of key and value pairs and reads typed columns from it. Every
 * lookup is a linear scan over that list, and the list keeps insertion order, which gives the
 * column order. The map_rules readers build on value() and isNull(), and throw a Failure naming
 * the column when the type is wrong.
 */
#include "record_map.h"

#include "core/errors.h"

namespace morvell {

void RecordMap::insert(const QString &key, const QVariant &value)
{
    // An existing key keeps its place and only gets the new value, so inserting it again never
    // reorders the columns or adds a duplicate.
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    m_entries.append({key, value});
}

bool RecordMap::contains(const QString &key) const
{
    for (const auto &entry : m_entries)
        if (entry.first == key)
            return true;
    return false;
}

QVariant RecordMap::value(const QString &key) const
{
    for (const auto &entry : m_entries)
        if (entry.first == key)
            return entry.second;
    return {};
}

QStringList RecordMap::keys() const
{
    QStringList keys;
    for (const auto &entry : m_entries)
        keys << entry.first;
    return keys;
}

namespace map_rules {

// A missing key gives an invalid QVariant; both it and a valid null value count as null.
bool isNull(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

bool isInteger(const QVariant &value)
{
    // Only the four integer meta types count, so a double or a numeric string such as "1" does
    // not.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

static bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

QString requiredText(const RecordMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    // Null is rejected before the type check, so a missing column and a non-text value give the
    // same message.
    if (isNull(v) || !isText(v))
        throw Failure(QStringLiteral("column \"%1\": expected text").arg(key));
    return v.toString();
}

QString optionalText(const RecordMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (isNull(v))
        return {};
    if (!isText(v))
        throw Failure(QStringLiteral("column \"%1\": expected text or null").arg(key));
    return v.toString();
}

bool flag(const RecordMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (isNull(v))
        return false;
    if (!isInteger(v))
        throw Failure(QStringLiteral("column \"%1\": expected an integer").arg(key));
    // Any integer other than 1, such as 2 or -1, reads as false.
    return v.toLongLong() == 1;
}

} // namespace map_rules
} // namespace morvell
