/*
 * Supplies the desktop's real services: Qt's standard writable folders, and a PlatformServices
 * bundle holding the settings store, the keychain, those folders, the given URL opener and a D-Bus
 * notifier.
 */
#include "desktop_services.h"

#include "dbus_notifier.h"

#include <QStandardPaths>

namespace morvell {

QString StandardDirectories::documentsDir() const
{
    // writableLocation returns an empty string when Qt cannot determine the folder.
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString StandardDirectories::appSupportDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

PlatformServices desktopServices(std::shared_ptr<UrlOpener> urlOpener)
{
    // Each call builds new instances. The order must follow PlatformServices' field order.
    return PlatformServices{
        std::make_shared<QSettingsStore>(),
        std::make_shared<KeychainSecureStore>(),
        std::make_shared<StandardDirectories>(),
        std::move(urlOpener),
        std::make_shared<DBusNotifier>(QStringLiteral("Morvell Tasks")),
    };
}

} // namespace morvell
