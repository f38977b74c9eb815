#pragma once

#include "platform/services.h"

namespace morvell::cli {

// Platform services for headless runs: settings and secrets live in memory, so a command never
// writes the program's settings file or the user's keyring, and no browser is ever opened (an
// account whose token is dead fails at once instead of waiting for a sign-in).
PlatformServices headlessServices();

} // namespace morvell::cli
