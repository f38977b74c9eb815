#pragma once

#include "directories.h"
#include "notifier.h"
#include "secure_store.h"
#include "settings_store.h"
#include "url_opener.h"

#include <memory>

namespace morvell {

// The platform services the application calls. The host registers the desktop
// implementations at start; tests register fakes.
struct PlatformServices {
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<SecureStore> secureStore;
    std::shared_ptr<Directories> directories;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<Notifier> notifier = {};
};

void registerPlatformServices(PlatformServices services);

// Each throws Failure when the service has not been registered.
SettingsStore &settingsStore();
SecureStore &secureStore();
Directories &directories();
UrlOpener &urlOpener();
Notifier &notifier();

} // namespace morvell
