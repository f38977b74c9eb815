/*
 * Keeps secrets in the system keychain through QtKeychain under one service name, running each
 * operation as one job to its end.
 */
#include "core/errors.h"
#include "desktop_services.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace morvell {

namespace {
const QString kService = QStringLiteral("Morvell Tasks");

// Runs a configured job to its end; a failure throws with the store's own words.
QCoro::Task<> runJob(QKeychain::Job *job)
{
    // With auto-delete off, the job outlives its finished signal so its error can still be read.
    // unique_ptr then deletes it on every exit, including a throw.
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::Job> owner(job);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    // EntryNotFound is not a failure, so reading a missing key gives nullopt and removing one
    // succeeds.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw Failure(QStringLiteral("secure store: ") + job->errorString());
}
} // namespace

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    QString value;
    bool found = false;
    // This handler is connected before runJob waits on the same signal, so it records the result
    // while the job is still alive. The references point into this coroutine's frame.
    QObject::connect(job, &QKeychain::Job::finished, job, [&](QKeychain::Job *) {
        found = job->error() == QKeychain::NoError;
        if (found)
            value = job->textData();
    });
    co_await runJob(job);
    if (!found)
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    co_await runJob(job);
}

} // namespace morvell
