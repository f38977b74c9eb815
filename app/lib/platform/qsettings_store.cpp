/*
 * Keeps the settings in a per-user INI file through QSettings; each setValue and remove syncs at
 * once, so the caller learns of a failed write.
 */
#include "core/errors.h"
#include "desktop_services.h"

namespace morvell {

QSettingsStore::QSettingsStore()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Morvell"), QStringLiteral("Morvell Tasks"))
{
}

QVariant QSettingsStore::value(const QString &key) const
{
    return m_settings.value(key);
}

void QSettingsStore::setValue(const QString &key, const QVariant &value)
{
    m_settings.setValue(key, value);
    flush();
}

void QSettingsStore::remove(const QString &key)
{
    m_settings.remove(key);
    flush();
}

void QSettingsStore::flush()
{
    // Checked after sync: any status other than NoError means the file may not hold the change.
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError)
        throw Failure(QStringLiteral("cannot write the settings file ") + m_settings.fileName());
}

} // namespace morvell
