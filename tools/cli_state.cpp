/*
 * Turns command-line options into a HeadlessSync setup and opens an AppState over it for the
 * headless commands. addHeadlessSyncOptions declares the options and parseHeadlessSync reads and
 * checks them. openHeadlessState then registers the in-memory platform services, writes the window
 * into settings, picks the extractor, and opens and initialises the state.
 */
#include "cli_state.h"

#include "cli_account.h"
#include "cli_common.h"
#include "cli_services.h"
#include "extract/ondevice_extractor.h"
#include "models/sync_window.h"
#include "platform/services.h"
#include "state/backends.h"

namespace morvell::cli {

void addHeadlessSyncOptions(QCommandLineParser &parser, const QList<QCommandLineOption> &extra)
{
    parser.addOptions({
        {QStringLiteral("db"), QStringLiteral("Database file (created when missing)."), QStringLiteral("PATH")},
        {QStringLiteral("window"),
         QStringLiteral("Sync window in days: ") + syncWindowChoicesText(true) + QLatin1Char('.'), QStringLiteral("N")},
        {QStringLiteral("no-extract"), QStringLiteral("Only fetch and store; extract nothing.")},
        {QStringLiteral("model"), QStringLiteral("GGUF model file (default: the installed model)."),
         QStringLiteral("PATH")},
    });
    parser.addOptions(extra);
    addAccountOptions(parser, AnyAccount);
}

std::optional<HeadlessSync> parseHeadlessSync(QCommandLineParser &parser, const QStringList &args,
                                              const QString &command)
{
    if (!parseOrFail(parser, args))
        return std::nullopt;
    HeadlessSync setup;
    setup.dbPath = parser.value(QStringLiteral("db"));
    if (setup.dbPath.isEmpty()) {
        printError(command + QStringLiteral(" needs --db PATH"));
        return std::nullopt;
    }
    // Without --window the setup keeps AppState::kDefaultSyncWindowDays; text that is not a number
    // reads as 0 through toInt and must then pass isSyncWindow like any other value.
    if (parser.isSet(QStringLiteral("window"))) {
        setup.window = parser.value(QStringLiteral("window")).toInt();
        if (!isSyncWindow(setup.window)) {
            printError(QStringLiteral("--window must be ") + syncWindowChoicesText(false));
            return std::nullopt;
        }
    }
    setup.extract = !parser.isSet(QStringLiteral("no-extract"));
    setup.model = parser.value(QStringLiteral("model"));
    setup.account = accountFromOptions(parser, AnyAccount, command);
    if (!setup.account)
        return std::nullopt;
    return setup;
}

QCoro::Task<std::unique_ptr<AppState>> openHeadlessState(HeadlessSync setup)
{
    // The services are registered before settingsStore() is used, so the window setting lands in
    // the in-memory store that headlessServices builds.
    registerPlatformServices(headlessServices());
    settingsStore().setValue(AppState::kSyncWindowDaysKey, setup.window);
    // An empty model path leaves the choice to createExtractor; a given path loads that GGUF file
    // in an OnDeviceExtractor.
    std::shared_ptr<Extractor> extractor =
        setup.model.isEmpty() ? createExtractor() : std::make_shared<OnDeviceExtractor>(setup.model);
    auto db = co_await AppDb::openFile(setup.dbPath);
    auto state = std::make_unique<AppState>(db, extractor);
    co_await state->init();
    // Extraction is switched only after init has finished, so --no-extract applies to the state as
    // started.
    state->extraction()->setEnabled(setup.extract);
    co_return state;
}

} // namespace morvell::cli
