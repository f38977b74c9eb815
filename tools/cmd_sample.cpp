/*
 * Runs the sample inbox through an AppState without a window, on the database from --db and with
 * an extractor taken from --model or the default. A progressChanged handler on the extraction
 * queue writes one stderr line each time the stored-answer count rises. After loadSampleInbox
 * finishes, the database info, the sync status and the mail lists are merged into one JSON line on
 * stdout. The exit code is 2 for wrong arguments, 1 when the final status is an error, and 0
 * otherwise.
 */
#include "cli_common.h"
#include "extract/ondevice_extractor.h"
#include "state/app_state.h"
#include "state/backends.h"

#include <QJsonObject>
#include <cstdio>

namespace morvell::cli {

namespace {
// sample --db PATH [--model PATH]: runs the sample inbox without the window.
QCoro::Task<int> sample(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs the sample inbox headless and prints the final status line; a line "
                       "\"extracted N/M\" goes to stderr as each answer is stored."));
    parser.addOption(
        {QStringLiteral("db"), QStringLiteral("Database file (created when missing)."), QStringLiteral("PATH")});
    parser.addOption({QStringLiteral("model"), QStringLiteral("GGUF model file (default: the installed model)."),
                      QStringLiteral("PATH")});
    if (!parseOrFail(parser, args))
        co_return 2;
    const QString dbPath = parser.value(QStringLiteral("db"));
    if (dbPath.isEmpty()) {
        printError(QStringLiteral("sample needs --db PATH"));
        co_return 2;
    }
    const QString model = parser.value(QStringLiteral("model"));
    // An empty --model falls back to createExtractor(); any other value builds an
    // OnDeviceExtractor on that path.
    std::shared_ptr<Extractor> extractor =
        model.isEmpty() ? createExtractor() : std::make_shared<OnDeviceExtractor>(model);
    auto db = co_await AppDb::openFile(dbPath);
    AppState state(db, extractor);
    // A line on stderr for every stored answer, once it is in the file.
    int reported = 0;
    ExtractionQueue *queue = state.extraction();
    // reported lives in the coroutine frame, which stays alive across the awaited load, so the
    // lambda can keep it by reference.
    QObject::connect(queue, &ExtractionQueue::progressChanged, queue, [queue, &reported] {
        // Repeated signals with an unchanged count print nothing. For example, with reported at 3,
        // a count of 3 is skipped, while a count of 4 prints "extracted 4/M" and sets reported to
        // 4.
        if (queue->extractedCount() <= reported)
            return;
        reported = queue->extractedCount();
        std::fprintf(stderr, "extracted %d/%d\n", reported, queue->extractTotal());
        std::fflush(stderr);
    });
    co_await state.loadSampleInbox();
    // The "extracted" field comes from the database info, not from the queue counter that the
    // progress lines use.
    const AppDb::Info info = co_await db->info();
    const SyncStatus status = state.sync()->status();
    // tokens_per_second is JSON null while the queue has no speed to report.
    printJsonLine({
        {QStringLiteral("status"), status.text()},
        {QStringLiteral("emails"), int(state.lists()->emails().size())},
        {QStringLiteral("extracted"), info.extracted},
        {QStringLiteral("tasks"), int(state.lists()->tasks().size())},
        {QStringLiteral("tokens_per_second"),
         state.extraction()->tokensPerSecond() ? QJsonValue(*state.extraction()->tokensPerSecond()) : QJsonValue()},
    });
    if (status.kind() == SyncStatus::Kind::Error) {
        printError(status.text());
        co_return 1;
    }
    co_return 0;
}

const Registration registration("sample", "runs the sample inbox headless and prints the status line", sample);
} // namespace

} // namespace morvell::cli
