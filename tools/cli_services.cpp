/*
 * Builds the platform services for headless runs: the desktop set with a browser opener that
 * always refuses, then in-memory settings and secret stores.
 */
#include "cli_services.h"

#include "platform/desktop_services.h"
#include "platform/memory_services.h"

namespace morvell::cli {

bool NoBrowser::open(const QUrl &)
{
    return false;
}

PlatformServices headlessServices()
{
    PlatformServices services = desktopServices(std::make_shared<NoBrowser>());
    services.settings = std::make_shared<MemorySettingsStore>();
    services.secureStore = std::make_shared<MemorySecureStore>();
    return services;
}

} // namespace morvell::cli
