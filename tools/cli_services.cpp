#include "cli_services.h"

#include "platform/desktop_services.h"
#include "platform/memory_services.h"

namespace morvell::cli {

namespace {
class NoBrowser : public UrlOpener {
public:
    bool open(const QUrl &) override { return false; }
};
} // namespace

PlatformServices headlessServices()
{
    PlatformServices services = desktopServices();
    services.settings = std::make_shared<MemorySettingsStore>();
    services.secureStore = std::make_shared<MemorySecureStore>();
    services.urlOpener = std::make_shared<NoBrowser>();
    return services;
}

} // namespace morvell::cli
