#pragma once

#include <QString>
#include <QVariant>
#include <optional>

namespace morvell {

// A small persistent map from text keys to values that survives restarts.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // An invalid QVariant when nothing is stored under `key`.
    virtual QVariant value(const QString &key) const = 0;
    // Writes reach the backing store before they return; failures throw.
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;

    // Typed reads: nothing stored gives nullopt, a value of another type throws Failure.
    std::optional<int> readInt(const QString &key) const;
    std::optional<QString> readText(const QString &key) const;
};

} // namespace morvell
