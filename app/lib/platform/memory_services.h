#pragma once

#include "directories.h"
#include "secure_store.h"
#include "settings_store.h"

#include <QMap>

namespace morvell {

// Settings that live as long as the process: headless runs use them so that they never touch the
// program's settings file.
class MemorySettingsStore : public SettingsStore {
public:
    QVariant value(const QString &key) const override { return values.value(key); }
    void setValue(const QString &key, const QVariant &value) override { values.insert(key, value); }
    void remove(const QString &key) override { values.remove(key); }

    QMap<QString, QVariant> values;
};

// Secrets held in memory only, never written anywhere.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        values.remove(key);
        co_return;
    }

    QMap<QString, QString> values;
};

// One folder for documents and application data alike: headless runs keep their files in it.
class FolderDirectories : public Directories {
public:
    explicit FolderDirectories(QString folder) : m_folder(std::move(folder)) {}
    QString documentsDir() const override { return m_folder; }
    QString appSupportDir() const override { return m_folder; }

private:
    QString m_folder;
};

} // namespace morvell
