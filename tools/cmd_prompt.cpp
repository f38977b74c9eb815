/*
 * Registers prompt, which builds the model prompt for an e-mail read from stdin, dated by --today
 * or the current day. By default extractionText cuts the e-mail down as the extractor would see
 * it; --whole-text keeps it whole. With --count-tokens, the prompt's head, e-mail text and tail go
 * to promptTokenCount with the model path, and only the count prints. Otherwise the full prompt
 * text is written with no trailing newline.
 */
#include "cli_common.h"
#include "core/errors.h"
#include "extract/extraction_text.h"
#include "extract/llama_runtime.h"
#include "extract/prompt.h"

#include <QDate>
#include <QFile>
#include <cstdio>

namespace morvell::cli {

namespace {
// prompt [--today YYYY-MM-DD] [--whole-text] [--count-tokens MODEL]: an e-mail text on stdin ->
// the whole model prompt, with the e-mail trimmed to its own text as the extractor gets it, or
// its length in the model's tokens.
QCoro::Task<int> prompt(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reads an e-mail text on stdin and prints the model prompt."));
    parser.addOption({QStringLiteral("today"), QStringLiteral("The date the prompt is written on (default: today)."),
                      QStringLiteral("YYYY-MM-DD")});
    parser.addOption(wholeTextOption());
    parser.addOption({QStringLiteral("count-tokens"),
                      QStringLiteral("Print the prompt's length in the tokens of this model instead of the prompt."),
                      QStringLiteral("MODEL")});
    if (!parseOrFail(parser, args))
        co_return 2;
    // The current date is the default, so the prompt's dates change from day to day unless --today
    // pins them.
    QDate today = QDate::currentDate();
    if (parser.isSet(QStringLiteral("today"))) {
        today = QDate::fromString(parser.value(QStringLiteral("today")), Qt::ISODate);
        if (!today.isValid()) {
            printError(QStringLiteral("--today needs a date written YYYY-MM-DD"));
            co_return 2;
        }
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        printError(QStringLiteral("cannot read stdin"));
        co_return 1;
    }
    const QString email = QString::fromUtf8(in.readAll());
    const QString modelText = parser.isSet(QStringLiteral("whole-text")) ? email : extractionText(email);
    if (parser.isSet(QStringLiteral("count-tokens"))) {
        const ChatPrompt parts = qwenChatPromptParts(modelText, today);
        int count = 0;
        // Only the counting path catches Failure, since only it takes the named model file; a
        // failure there exits 1 with its message.
        try {
            count = promptTokenCount(
                {parser.value(QStringLiteral("count-tokens")), parts.head, parts.emailText, parts.tail});
        } catch (const Failure &failure) {
            printError(failure.message());
            co_return 1;
        }
        std::printf("%d\n", count);
        co_return 0;
    }
    // Written as raw UTF-8 bytes, with no newline added.
    const QByteArray text = qwenChatPrompt(modelText, today).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    co_return 0;
}

const Registration registration("prompt", "an e-mail text on stdin -> the model prompt", prompt);
} // namespace

} // namespace morvell::cli
