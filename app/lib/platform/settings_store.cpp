/*
 * Typed reads over the virtual value(): an invalid QVariant becomes nullopt, and any other value
 * is either converted or rejected with Failure.
 */
#include "settings_store.h"

#include "core/errors.h"

namespace morvell {

std::optional<int> SettingsStore::readInt(const QString &key) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    int result = 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        result = v.toInt(&ok);
        break;
    case QMetaType::QString:
        // Text-based stores give numbers back as text.
        result = v.toString().trimmed().toInt(&ok);
        break;
    // Any other type, such as Double or Bool, leaves ok false and throws below, as does text that
    // does not parse, such as "12a".
    default:
        break;
    }
    if (!ok)
        throw Failure(QStringLiteral("settings value \"%1\" is not an integer").arg(key));
    return result;
}

std::optional<QString> SettingsStore::readText(const QString &key) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() != QMetaType::QString)
        throw Failure(QStringLiteral("settings value \"%1\" is not text").arg(key));
    return v.toString();
}

} // namespace morvell
