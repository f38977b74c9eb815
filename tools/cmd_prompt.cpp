#include "cli_common.h"
#include "extract/extraction_text.h"
#include "extract/prompt.h"

#include <QDate>
#include <QFile>
#include <cstdio>

namespace morvell::cli {

namespace {
// prompt [--today YYYY-MM-DD] [--whole-text]: an e-mail text on stdin -> the whole model prompt,
// with the e-mail trimmed to its own text as the extractor gets it.
QCoro::Task<int> prompt(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reads an e-mail text on stdin and prints the model prompt."));
    parser.addOption({QStringLiteral("today"), QStringLiteral("The date the prompt is written on (default: today)."),
                      QStringLiteral("YYYY-MM-DD")});
    parser.addOption(wholeTextOption());
    if (!parseOrFail(parser, args))
        co_return 2;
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
    const QByteArray text = qwenChatPrompt(modelText, today).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    co_return 0;
}

const Registration registration("prompt", "an e-mail text on stdin -> the model prompt", prompt);
} // namespace

} // namespace morvell::cli
