/*
 * Fakes of the platform services for tests. The settings and secure stores sit on the in-memory
 * ones and throw a Failure on read or write when a flag is set. The directories answer whatever
 * paths a test assigns, the URL opener records each URL, and the extractor gives one fixed answer.
 * FakePlatform builds one of each over a fresh temporary folder, registers them all when
 * constructed and registers an empty set when destroyed, so a test keeps it alive as long as the
 * code under test reaches the services.
 */
#pragma once

#include "core/errors.h"
#include "extract/extractor.h"
#include "platform/memory_services.h"
#include "platform/services.h"

#include <QMap>
#include <QTemporaryDir>
#include <QUrl>

namespace morvell::testing {

class FakeSettingsStore : public MemorySettingsStore {
public:
    void setValue(const QString &key, const QVariant &value) override
    {
        // The throw comes before the memory store is reached, so a refused write leaves the
        // earlier value in place.
        if (failWrites)
            throw Failure(QStringLiteral("settings write failed"));
        MemorySettingsStore::setValue(key, value);
    }

    bool failWrites = false;
};

class FakeSecureStore : public MemorySecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The check runs before the read, so a test can drive the code's handling of an
        // unreachable secure store while the stored values stay untouched.
        if (failReads)
            throw Failure(QStringLiteral("Cannot autolaunch D-Bus without X11 $DISPLAY"));
        co_return co_await MemorySecureStore::read(std::move(key));
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (failWrites)
            throw Failure(QStringLiteral("The name org.freedesktop.secrets was not provided"));
        co_await MemorySecureStore::write(std::move(key), std::move(value));
    }

    bool failReads = false;
    bool failWrites = false;
};

class FakeDirectories : public Directories {
public:
    QString documentsDir() const override { return documents; }
    QString appSupportDir() const override { return appSupport; }

    QString documents;
    QString appSupport;
};

class FakeUrlOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override
    {
        opened << url;
        // Always reports success; a test checks `opened` to see which URLs were asked for.
        return true;
    }
    QList<QUrl> opened;
};

// A complete set of fakes over one temporary folder, registered for the life of the object.
struct FakePlatform {
    FakePlatform()
    {
        directories->documents = dir.filePath(QStringLiteral("Documents"));
        directories->appSupport = dir.filePath(QStringLiteral("Application Support"));
        // Each fake goes in as a shared pointer, so a flag or path a test sets later on these
        // fields acts on the same objects the services use.
        registerPlatformServices({settings, secureStore, directories, urlOpener, notifier});
    }
    // The empty set is registered in the body, before the members are destroyed, so no registered
    // service outlives the fakes or the temporary folder.
    ~FakePlatform() { registerPlatformServices({}); }

    // Declared first, so the folder exists before the constructor body builds paths inside it;
    // QTemporaryDir removes it and its contents on destruction.
    QTemporaryDir dir;
    std::shared_ptr<FakeSettingsStore> settings = std::make_shared<FakeSettingsStore>();
    std::shared_ptr<FakeSecureStore> secureStore = std::make_shared<FakeSecureStore>();
    std::shared_ptr<FakeDirectories> directories = std::make_shared<FakeDirectories>();
    std::shared_ptr<FakeUrlOpener> urlOpener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<MemoryNotifier> notifier = std::make_shared<MemoryNotifier>();
};

class FakeExtractor : public Extractor {
public:
    QString modelId() const override { return id; }
    QCoro::Task<bool> ready() override { co_return isReady; }
    // Names a path that holds no model; readiness comes only from isReady.
    QCoro::Task<QString> ensureModel() override { co_return QStringLiteral("/dev/null"); }
    // Every text, whatever it says, is answered as not a task.
    QCoro::Task<RecordMap> extract(QString) override { co_return RecordMap{{QStringLiteral("is_task"), false}}; }
    std::optional<double> lastTokensPerSecond() const override { return std::nullopt; }

    QString id = QStringLiteral("On-device \u00b7 qwen2.5-0.5b-multi2");
    bool isReady = true;
};

} // namespace morvell::testing
