#pragma once

#include <QUrl>

namespace morvell {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Opens the URL with the desktop's handler for it (a web address in the default browser, a
    // local folder in the file manager); false when nothing could open it.
    virtual bool open(const QUrl &url) = 0;
};

} // namespace morvell
