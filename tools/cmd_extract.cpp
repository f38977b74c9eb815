#include "cli_common.h"
#include "core/errors.h"
#include "extract/extraction_json.h"
#include "extract/extraction_text.h"
#include "extract/ondevice_extractor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace morvell::cli {

namespace {
// extract --model PATH [--whole-text] FILE...: one line per e-mail file with the extraction object
// and the run's figures; the model is loaded once and reads each e-mail trimmed to its own text,
// as in the program.
QCoro::Task<int> extract(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the on-device extractor over e-mail text files."));
    parser.addOption({QStringLiteral("model"), QStringLiteral("GGUF model file."), QStringLiteral("PATH")});
    parser.addOption(wholeTextOption());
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
    const bool whole = parser.isSet(QStringLiteral("whole-text"));
    OnDeviceExtractor extractor(model);
    int failures = 0;
    for (const QString &file : files) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            printError(file + QStringLiteral(": ") + in.errorString());
            ++failures;
            continue;
        }
        const QString email = QString::fromUtf8(in.readAll());
        const QString text = whole ? email : extractionText(email);
        QElapsedTimer stopwatch;
        stopwatch.start();
        const RecordMap extraction = co_await extractor.extract(text);
        const double seconds = double(stopwatch.elapsed()) / 1000.0;
        const Completion &run = extractor.lastCompletion();
        const QJsonObject figures{
            {QStringLiteral("seconds"), seconds},
            {QStringLiteral("tokens_per_second"),
             run.tokensPerSecond ? QJsonValue(*run.tokensPerSecond) : QJsonValue()},
            {QStringLiteral("prompt_tokens"), run.promptTokens},
            {QStringLiteral("prompt_tokens_evaluated"), run.evaluatedTokens},
            {QStringLiteral("prompt_seconds"), run.promptSeconds},
            {QStringLiteral("predicted_tokens"), run.predictedTokens},
            {QStringLiteral("decode_seconds"), run.decodeSeconds},
        };
        // The extraction object keeps its key order, so the line is put together by hand.
        QByteArray rest = QJsonDocument(figures).toJson(QJsonDocument::Compact);
        rest.remove(0, 1);
        const QByteArray line =
            "{\"file\":" + jsonText(file) + ",\"extraction\":" + orderedJson(extraction) + ',' + rest + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
    co_return failures ? 1 : 0;
}

const Registration registration("extract", "runs the on-device extractor over e-mail text files", extract);
} // namespace

} // namespace morvell::cli
