#pragma once

#include "models/account.h"
#include "state/app_state.h"

#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace morvell::cli {

// What the commands that run the state headless (sync, watch) are given: the database, the sync
// window, the model and the account.
struct HeadlessSync {
    QString dbPath;
    int window = AppState::kDefaultSyncWindowDays;
    bool extract = true;
    QString model;
    std::shared_ptr<Account> account;
};

// --db, --window, --no-extract, --model, then `extra` and the account options.
void addHeadlessSyncOptions(QCommandLineParser &parser, const QList<QCommandLineOption> &extra = {});
// Parses `args`; prints what is wrong and returns none.
std::optional<HeadlessSync> parseHeadlessSync(QCommandLineParser &parser, const QStringList &args,
                                              const QString &command);
// The state over the database, with settings and secrets in memory only, started as the window
// starts it.
QCoro::Task<std::unique_ptr<AppState>> openHeadlessState(HeadlessSync setup);

} // namespace morvell::cli
