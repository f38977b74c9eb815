// A resync as the window runs it: one state stays up with its lists loaded, as after a start,
// and each line on stdin asks it for one more resync (the toolbar's refresh). Prints the wall
// time of each, so it compares with mbsync's incremental runs without a process start.
//   bench_sync_window HOST PORT CA_FILE EMAIL PASSWORD_FILE DB
// Prints "ready: STATUS" after the first sync, then "resync S.SSS s: STATUS" per line read.
#include "data/app_db.h"
#include "platform/config.h"
#include "platform/local_time.h"
#include "platform/memory_services.h"
#include "platform/services.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>

using namespace morvell;

namespace {

QCoro::Task<int> run(QStringList args)
{
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: bench_sync_window HOST PORT CA_FILE EMAIL PASSWORD_FILE DB\n");
        co_return 2;
    }
    const QString dbPath = args.at(6);
    registerPlatformServices({std::make_shared<MemorySettingsStore>(), std::make_shared<MemorySecureStore>(),
                              std::make_shared<FolderDirectories>(QFileInfo(dbPath).absolutePath()), nullptr});
    config::setOverride(QStringLiteral("imap.gmail.host"), args.at(1));
    config::setOverride(QStringLiteral("imap.gmail.port"), args.at(2));
    config::setOverride(QStringLiteral("imap.ca-file"), args.at(3));
    QFile passwordFile(args.at(5));
    if (!passwordFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the password file\n");
        co_return 2;
    }
    const QString password = QString::fromUtf8(passwordFile.readAll()).trimmed();
    settingsStore().setValue(AppState::kSyncWindowDaysKey, 90);

    auto db = co_await AppDb::openFile(dbPath);
    AppState state(db, nullptr);
    co_await state.init();
    state.extraction()->setEnabled(false);
    co_await state.sync()->connectAndSync(std::make_shared<Account>(MailProvider::gmail, args.at(4), password));
    std::printf("ready: %s\n", state.sync()->statusText().toUtf8().constData());
    std::fflush(stdout);

    // Blocking on stdin is fine here: between syncs nothing else runs (the IMAP session is
    // closed at the end of each).
    std::string line;
    while (std::getline(std::cin, line)) {
        QElapsedTimer timer;
        timer.start();
        co_await state.sync()->resync();
        std::printf("resync %.3f s: %s\n", timer.nsecsElapsed() / 1e9, state.sync()->statusText().toUtf8().constData());
        std::fflush(stdout);
    }
    co_return state.sync()->status().kind() == SyncStatus::Kind::Error ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    morvell::readLocalTimeZoneOnce(); // as the program does
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTimer::singleShot(0, &app, [args] {
        [](QStringList a) -> QCoro::Task<> { QCoreApplication::exit(co_await run(std::move(a))); }(args);
    });
    return app.exec();
}
