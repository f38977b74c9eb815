/*
 * Runs one full sync of an account headless through the shared headless helpers and prints the
 * final status line on stdout. The options become a HeadlessSync, an AppState is opened from it,
 * and an optional --label is selected before the sync starts. On a terminal, progress from both
 * the sync and the extraction is redrawn on a single stderr line. The command waits until the
 * extraction worker stops before reading the status. The exit code is 2 for bad arguments, 1 for
 * an error status and 0 otherwise.
 */
#include "cli_common.h"
#include "cli_state.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <cstdio>
#include <unistd.h>

namespace morvell::cli {

namespace {
// One line of progress, redrawn in place on a terminal.
void printProgress(const AppState &state)
{
    // The total shows "?" until the sync has one, giving for example "fetched 12/?  extracted 3/12
    // tasks 2".
    const QString total =
        state.sync()->hasFetchTotal() ? QString::number(state.sync()->fetchTotalValue()) : QStringLiteral("?");
    QString line = QStringLiteral("fetched %1/%2  extracted %3/%4  tasks %5")
                       .arg(state.sync()->fetchedCount())
                       .arg(total)
                       .arg(state.extraction()->extractedCount())
                       .arg(state.extraction()->extractTotal())
                       .arg(state.extraction()->tasksFound());
    // The speed is added only when the queue has one, with one decimal: 12.345 becomes "12.3
    // tok/s".
    if (const std::optional<double> speed = state.extraction()->tokensPerSecond())
        line += QStringLiteral("  %1 tok/s").arg(*speed, 0, 'f', 1);
    // "\r" returns to the start of the line and "\033[K" erases what is left of it, so a shorter
    // line leaves no tail of a longer one. Having no newline keeps the redraw in place.
    std::fprintf(stderr, "\r\033[K%s", line.toUtf8().constData());
    std::fflush(stderr);
}

// sync: connects an account and runs one whole sync as the window does, without the window.
QCoro::Task<int> sync(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Connects an account and runs one sync headless: the messages of the label within the window are stored "
        "in the database and extracted. Prints the final status line; exits with 1 when it is an error. Settings "
        "and secrets stay in memory; no browser is opened."));
    addHeadlessSyncOptions(parser, {{QStringLiteral("label"), QStringLiteral("Label id to fetch (default INBOX)."),
                                     QStringLiteral("ID")}});
    const std::optional<HeadlessSync> setup = parseHeadlessSync(parser, args, QStringLiteral("sync"));
    if (!setup)
        co_return 2;
    const std::shared_ptr<Account> account = setup->account;
    // opened owns the state for the whole command, and the state reference and the lambdas below
    // depend on it.
    const std::unique_ptr<AppState> opened = co_await openHeadlessState(*setup);
    AppState &state = *opened;
    // The label is selected before connectAndSync, so the one sync fetches that label instead of
    // the default.
    if (parser.isSet(QStringLiteral("label")))
        co_await state.sync()->selectLabel(parser.value(QStringLiteral("label")));

    // Progress is drawn only when stderr is a terminal, so piped output gets no carriage-return
    // redraws.
    const bool terminal = isatty(STDERR_FILENO);
    if (terminal) {
        auto print = [&state] { printProgress(state); };
        // Both connections use the state as their context and capture it by reference.
        QObject::connect(state.sync(), &SyncController::progressChanged, &state, print);
        QObject::connect(state.extraction(), &ExtractionQueue::progressChanged, &state, print);
    }
    co_await state.sync()->connectAndSync(account);
    // After a failed fetch the worker still extracts what was stored: the state must outlive it.
    while (state.extraction()->workerRunning())
        co_await qCoro(state.extraction(), &ExtractionQueue::progressChanged);
    // Erases the last progress line before the status is printed.
    if (terminal)
        std::fprintf(stderr, "\r\033[K");

    const SyncStatus status = state.sync()->status();
    std::fprintf(stdout, "%s\n", status.text().toUtf8().constData());
    std::fflush(stdout);
    co_return status.kind() == SyncStatus::Kind::Error ? 1 : 0;
}

const Registration registration("sync", "connect an account and run one sync headless", sync);
} // namespace

} // namespace morvell::cli
