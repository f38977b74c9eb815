#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <utility>

namespace morvell {

// The map form of a record: text keys in a fixed order, plain values (text, integer or null).
// It is exactly a database row, so the order of the keys is the order of the columns.
class RecordMap {
public:
    using Entry = std::pair<QString, QVariant>;

    RecordMap() = default;
    RecordMap(std::initializer_list<Entry> entries) : m_entries(entries) {}

    void insert(const QString &key, const QVariant &value);
    void reserve(qsizetype size) { m_entries.reserve(size); }
    bool contains(const QString &key) const;
    // The value under `key`; an invalid QVariant when the key is missing.
    QVariant value(const QString &key) const;
    QStringList keys() const;
    const QList<Entry> &entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }

    friend bool operator==(const RecordMap &a, const RecordMap &b) { return a.m_entries == b.m_entries; }

private:
    QList<Entry> m_entries;
};

// Readers that enforce the map rules; each throws a Failure that names the key.
namespace map_rules {
QString requiredText(const RecordMap &map, const QString &key);
// Missing or null gives a null QString.
QString optionalText(const RecordMap &map, const QString &key);
// Missing or null gives false; an integer gives true only for 1; anything else throws.
bool flag(const RecordMap &map, const QString &key);
bool isNull(const QVariant &value);
bool isInteger(const QVariant &value);
} // namespace map_rules

} // namespace morvell
