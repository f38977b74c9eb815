#include "cli_common.h"
#include "core/errors.h"
#include "extract/extraction_json.h"
#include "extract/extraction_text.h"
#include "extract/ondevice_extractor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace morvell::cli {

namespace {
// What the lanes of one run share: the files, the next one to take and the lines not yet printed.
struct ExtractRun {
    OnDeviceExtractor *extractor = nullptr;
    QStringList files;
    bool whole = false;
    int next = 0;
    int printed = 0;
    int failures = 0;
    std::vector<std::optional<QByteArray>> lines;
    std::exception_ptr error;
    QElapsedTimer clock; // since the first request
};

// Whether the model's answer is one JSON object and nothing else, with "is_task" a boolean and the
// five other keys each a string or null: what the quality harness counts as a valid answer.
bool isValidAnswer(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.trimmed().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject object = doc.object();
    static const QStringList keys{QStringLiteral("assignee"),    QStringLiteral("assigner"),
                                  QStringLiteral("description"), QStringLiteral("due_date"),
                                  QStringLiteral("is_task"),     QStringLiteral("project_name")};
    if (object.keys() != keys || !object.value(QStringLiteral("is_task")).isBool())
        return false;
    return std::all_of(keys.begin(), keys.end(), [&](const QString &key) {
        const QJsonValue v = object.value(key);
        return key == QLatin1String("is_task") || v.isNull() || v.isString();
    });
}

// Prints the finished lines that all earlier files' lines have gone before.
void printReady(ExtractRun &run)
{
    while (run.printed < int(run.lines.size()) && run.lines[size_t(run.printed)]) {
        const QByteArray &line = *run.lines[size_t(run.printed++)];
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    std::fflush(stdout);
}

QCoro::Task<> extractLane(ExtractRun &run)
{
    while (run.next < run.files.size() && !run.error) {
        const int index = run.next++;
        const QString &file = run.files[index];
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            printError(file + QStringLiteral(": ") + in.errorString());
            ++run.failures;
            run.lines[size_t(index)] = QByteArray();
            printReady(run);
            continue;
        }
        const QString email = QString::fromUtf8(in.readAll());
        const QString text = run.whole ? email : extractionText(email);
        const qint64 started = run.clock.elapsed();
        OnDeviceExtractor::Answer answer;
        try {
            answer = co_await run.extractor->extractWithFigures(text);
        } catch (...) {
            run.error = std::current_exception();
            co_return;
        }
        const qint64 finished = run.clock.elapsed();
        const Completion &figures = answer.completion;
        const QJsonObject fields{
            {QStringLiteral("seconds"), double(finished - started) / 1000.0},
            {QStringLiteral("done_at"), double(finished) / 1000.0},
            {QStringLiteral("tokens_per_second"),
             figures.tokensPerSecond ? QJsonValue(*figures.tokensPerSecond) : QJsonValue()},
            {QStringLiteral("prompt_tokens"), figures.promptTokens},
            {QStringLiteral("prompt_tokens_evaluated"), figures.evaluatedTokens},
            {QStringLiteral("prompt_seconds"), figures.promptSeconds},
            {QStringLiteral("predicted_tokens"), figures.predictedTokens},
            {QStringLiteral("written_tokens"), figures.writtenTokens},
            {QStringLiteral("valid_answer"), isValidAnswer(figures.text)},
            {QStringLiteral("decode_seconds"), figures.decodeSeconds},
        };
        // The extraction object keeps its key order, so the line is put together by hand.
        QByteArray rest = QJsonDocument(fields).toJson(QJsonDocument::Compact);
        rest.remove(0, 1);
        run.lines[size_t(index)] =
            "{\"file\":" + jsonText(file) + ",\"extraction\":" + orderedJson(answer.extraction) + ',' + rest + '\n';
        printReady(run);
    }
}

// extract --model PATH [--whole-text] [--parallel K] [--decoding schema|stepwise|free] FILE...: one
// line per e-mail file, in the order given, with the extraction object and the run's figures; the
// model is loaded once, reads up to K e-mails at once (as the program does) and each e-mail
// trimmed to its own text.
QCoro::Task<int> extract(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the on-device extractor over e-mail text files."));
    parser.addOption({QStringLiteral("model"), QStringLiteral("GGUF model file."), QStringLiteral("PATH")});
    parser.addOption(wholeTextOption());
    parser.addOption({QStringLiteral("parallel"),
                      QStringLiteral("E-mails read at once (default %1).").arg(LlamaRuntime::kSequences),
                      QStringLiteral("K")});
    parser.addOption({QStringLiteral("decoding"),
                      QStringLiteral("schema (the program's way: the answer schema, its fixed text written), "
                                     "stepwise (the schema, a token a step) or free."),
                      QStringLiteral("HOW"), QStringLiteral("schema")});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("E-mail text files."),
                                 QStringLiteral("FILE..."));
    if (!parseOrFail(parser, args))
        co_return 2;
    const QString model = parser.value(QStringLiteral("model"));
    const QStringList files = parser.positionalArguments();
    if (model.isEmpty() || files.isEmpty()) {
        printError(QStringLiteral("extract needs --model PATH and at least one FILE"));
        co_return 2;
    }
    int parallel = LlamaRuntime::kSequences;
    if (parser.isSet(QStringLiteral("parallel"))) {
        bool ok = false;
        parallel = parser.value(QStringLiteral("parallel")).toInt(&ok);
        if (!ok || parallel < 1 || parallel > 64) {
            printError(QStringLiteral("--parallel needs a number from 1 to 64"));
            co_return 2;
        }
    }
    static const QMap<QString, OnDeviceExtractor::Decoding> decodings{
        {QStringLiteral("schema"), OnDeviceExtractor::Decoding::Schema},
        {QStringLiteral("stepwise"), OnDeviceExtractor::Decoding::SchemaStepwise},
        {QStringLiteral("free"), OnDeviceExtractor::Decoding::Free}};
    const QString decoding = parser.value(QStringLiteral("decoding"));
    if (!decodings.contains(decoding)) {
        printError(QStringLiteral("--decoding needs schema, stepwise or free"));
        co_return 2;
    }
    OnDeviceExtractor extractor(model, parallel);
    extractor.setDecoding(decodings.value(decoding));
    ExtractRun run;
    run.extractor = &extractor;
    run.files = files;
    run.whole = parser.isSet(QStringLiteral("whole-text"));
    run.lines.resize(size_t(files.size()));
    run.clock.start();
    std::vector<QCoro::Task<>> lanes;
    for (int i = 0; i < std::min<int>(parallel, int(files.size())); ++i)
        lanes.push_back(extractLane(run));
    for (QCoro::Task<> &lane : lanes)
        co_await lane;
    if (run.error)
        std::rethrow_exception(run.error);
    co_return run.failures ? 1 : 0;
}

const Registration registration("extract", "runs the on-device extractor over e-mail text files", extract);
} // namespace

} // namespace morvell::cli
