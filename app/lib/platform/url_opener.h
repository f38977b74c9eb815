#pragma once

#include <QUrl>

namespace morvell {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Opens the URL in the user's default browser; false when nothing could open it.
    virtual bool open(const QUrl &url) = 0;
};

} // namespace morvell
