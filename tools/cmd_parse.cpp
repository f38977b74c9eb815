/*
 * Registers parse, which reads all of stdin as one model answer, turns it into an extraction
 * object with parseExtraction, and prints it in key order through orderedJson as a single line.
 */
#include "cli_common.h"
#include "extract/extraction_json.h"
#include "extract/prompt.h"

#include <QFile>
#include <cstdio>

namespace morvell::cli {

namespace {
// parse: a model answer on stdin -> the extraction object as one JSON line.
QCoro::Task<int> parse(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reads a model answer on stdin and prints the extraction object."));
    if (!parseOrFail(parser, args))
        co_return 2;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        printError(QStringLiteral("cannot read stdin"));
        co_return 1;
    }
    // All of stdin is read at once, so the line appears only after the caller closes its input.
    const QByteArray line = orderedJson(parseExtraction(QString::fromUtf8(in.readAll()))) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    co_return 0;
}

const Registration registration("parse", "a model answer on stdin -> the extraction object", parse);
} // namespace

} // namespace morvell::cli
