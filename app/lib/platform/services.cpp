/*
 * Holds one process-wide set of platform services, replaced whole by registerPlatformServices, and
 * hands each out by reference; a getter throws Failure when its slot is empty.
 */
#include "services.h"

#include "core/errors.h"

namespace morvell {

namespace {
PlatformServices &registry()
{
    static PlatformServices services;
    return services;
}

template <class T> T &require(const std::shared_ptr<T> &service, const char *name)
{
    if (!service)
        throw Failure(QStringLiteral("platform service not registered: ") + QLatin1String(name));
    return *service;
}
} // namespace

void registerPlatformServices(PlatformServices services)
{
    // Replaces every slot at once: a service left empty in `services` is unregistered afterwards.
    registry() = std::move(services);
}

SettingsStore &settingsStore()
{
    return require(registry().settings, "settings store");
}

SecureStore &secureStore()
{
    return require(registry().secureStore, "secure store");
}

Directories &directories()
{
    return require(registry().directories, "directories");
}

UrlOpener &urlOpener()
{
    return require(registry().urlOpener, "URL opener");
}

Notifier &notifier()
{
    return require(registry().notifier, "notifier");
}

} // namespace morvell
