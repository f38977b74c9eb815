#include "desktop_url_opener.h"

#include <QDesktopServices>
#include <QProcess>

namespace morvell {

bool DesktopUrlOpener::open(const QUrl &url)
{
    if (QDesktopServices::openUrl(url))
        return true;
    // Without a desktop session Qt may find no handler; xdg-open often still can.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace morvell
