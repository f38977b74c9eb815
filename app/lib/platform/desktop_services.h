#pragma once

#include "services.h"

#include <QSettings>

namespace morvell {

// QSettings in the user's configuration folder.
class QSettingsStore : public SettingsStore {
public:
    QSettingsStore();
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

private:
    void flush();
    mutable QSettings m_settings;
};

// QtKeychain: Secret Service on Linux, the system keychain elsewhere. No insecure fallback.
class KeychainSecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
};

class StandardDirectories : public Directories {
public:
    QString documentsDir() const override;
    QString appSupportDir() const override;
};

// The real services with `urlOpener`; the host and the command-line companion call this once
// at start.
PlatformServices desktopServices(std::shared_ptr<UrlOpener> urlOpener);

} // namespace morvell
