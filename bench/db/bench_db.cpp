// Upserts per second of 4 KB e-mails through the database worker, and the time of one reload
// of the state with 500 to 5000 stored e-mails in one label.
#include "data/app_db.h"
#include "platform/memory_services.h"
#include "platform/services.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace morvell;

namespace {

// Settings live in a plain map for the run. A missing key gives an invalid QVariant, and
// restoreSession below reads the provider and address keys set in run.
class BenchSettings : public SettingsStore {
public:
    QVariant value(const QString &key) const override { return m_values.value(key); }
    void setValue(const QString &key, const QVariant &value) override { m_values.insert(key, value); }
    void remove(const QString &key) override { m_values.remove(key); }

private:
    QVariantMap m_values;
};

// Every read returns the same text, and writes and removals do nothing, so no system keychain is
// touched.
class BenchSecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return QStringLiteral("token"); }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
};

// Ids are the account, ":" and i, so each i gives a distinct row within an account. The sender
// cycles over 37 names (i = 40 gives Sender 3). Dates are one minute apart: i = 2 gives
// 1700000000000000 + 120000000 = 1700000120000000 µs.
EmailMessage message(const QString &account, int i)
{
    EmailMessage m;
    m.id = account + QStringLiteral(":%1").arg(i);
    m.account = account;
    m.sender = QStringLiteral("Sender %1 <s%1@example.com>").arg(i % 37);
    m.subject = QStringLiteral("Quarterly numbers, part %1").arg(i);
    m.body = QString(4096, QLatin1Char('x'));
    m.date = Timestamp::fromMicrosecondsSinceEpoch(1700000000000000LL + qint64(i) * 60'000'000LL, true);
    return m;
}

// Fills one account with `count` e-mails (one write at a time, as the sync does) and returns
// the upserts per second.
QCoro::Task<double> fill(std::shared_ptr<AppDb> db, QString account, int from, int count)
{
    // The timed span also covers building each message, not only the database round trip.
    QElapsedTimer timer;
    timer.start();
    for (int i = from; i < from + count; ++i) {
        // Each upsert is awaited before the next is built, so the figure is sequential round
        // trips, not batched throughput.
        auto pending = db->upsertEmail(message(account, i));
        co_await pending;
    }
    // Messages over elapsed seconds: 2000 e-mails in 0.5 s give 4000 upserts/s.
    co_return count / (timer.nsecsElapsed() / 1e9);
}

QCoro::Task<> run()
{
    // The directory and its database files are removed when run's frame ends, after the quit.
    QTemporaryDir dir;
    auto settings = std::make_shared<BenchSettings>();
    // The services are registered before AppDb::open is awaited, pointing its folder at the
    // temporary directory.
    registerPlatformServices(
        {settings, std::make_shared<BenchSecureStore>(), std::make_shared<FolderDirectories>(dir.path()), nullptr});
    auto db = co_await AppDb::open();

    const QString upsertAccount = QStringLiteral("gmail:upserts@example.com");
    // These rows go to an account the state never loads, so they do not count in the reloads
    // below.
    const double perSecond = co_await fill(db, upsertAccount, 0, 2000);
    std::printf("upsert, 4 KB e-mails through the worker: %.0f upserts/s (2000 e-mails)\n", perSecond);

    // A restored session gives the state its account, as at a real start.
    settings->setValue(AppState::kAcctProviderKey, QStringLiteral("gmailApi"));
    settings->setValue(AppState::kAcctEmailKey, QStringLiteral("bench@example.com"));
    AppState state(db, nullptr);
    auto restore = state.sync()->restoreSession(*settings);
    co_await restore;
    // Filling under the state's own account label makes the rows the ones its lists reload.
    const QString key = state.session()->accountLabel();
    int stored = 0;
    // Each target only adds the difference, continuing from the last index: going from 500 to 1000
    // adds ids 500 to 999, so none collide.
    for (int target : {500, 1000, 2000, 5000}) {
        co_await fill(db, key, stored, target - stored);
        stored = target;
        QElapsedTimer timer;
        // The fastest of five reloads is kept, so a one-off pause does not skew the figure.
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            timer.restart();
            auto reload = state.lists()->reload();
            co_await reload;
            best = std::min(best, timer.nsecsElapsed() / 1e6);
        }
        // A differing count means the reload did not see every stored row.
        if (state.lists()->emailCount() != target)
            std::printf("unexpected count %d\n", state.lists()->emailCount());
        std::printf("reload with %5d e-mails in one label: %7.1f ms (best of 5)\n", target, best);
    }
    std::printf("reproduce: build/bench/db/bench_db\n");
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // run starts once exec runs the event loop; its task is not kept, and its own quit ends exec.
    QTimer::singleShot(0, &app, [] { run(); });
    return app.exec();
}
