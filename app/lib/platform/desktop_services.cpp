#include "desktop_services.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace morvell {

QString StandardDirectories::documentsDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString StandardDirectories::appSupportDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool DesktopUrlOpener::open(const QUrl &url)
{
    if (QDesktopServices::openUrl(url))
        return true;
    // Without a desktop session Qt may find no handler; xdg-open often still can.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

PlatformServices desktopServices()
{
    return PlatformServices{
        std::make_shared<QSettingsStore>(),
        std::make_shared<KeychainSecureStore>(),
        std::make_shared<StandardDirectories>(),
        std::make_shared<DesktopUrlOpener>(),
    };
}

} // namespace morvell
