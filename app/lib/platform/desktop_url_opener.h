#pragma once

#include "url_opener.h"

namespace morvell {

// The user's browser through the desktop. Its own file because it needs Qt GUI, which the
// command-line companion, never opening a browser, then does not load.
class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override;
};

} // namespace morvell
