#pragma once

#include "platform/services.h"

namespace morvell::cli {

// The companion never opens a browser: an account that needs a sign-in fails instead.
class NoBrowser : public UrlOpener {
public:
    bool open(const QUrl &url) override;
};

// Platform services for headless runs: settings and secrets live in memory, so a command never
// writes the program's settings file or the user's keyring, and no browser is ever opened (an
// account whose token is dead fails at once instead of waiting for a sign-in).
PlatformServices headlessServices();

} // namespace morvell::cli
