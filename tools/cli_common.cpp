#include "cli_common.h"

#include "extract/extraction_json.h"

#include <QJsonDocument>
#include <cstdio>

namespace morvell::cli {

static std::map<QString, CommandInfo> &commandTable()
{
    static std::map<QString, CommandInfo> table;
    return table;
}

Registration::Registration(const char *name, const char *summary, Command run)
{
    commandTable()[QString::fromLatin1(name)] = CommandInfo{run, summary};
}

const std::map<QString, CommandInfo> &registeredCommands()
{
    return commandTable();
}

void printJsonLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printRecordLine(const RecordMap &map)
{
    const QByteArray line = orderedJson(map) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void printError(const QString &message)
{
    std::fprintf(stderr, "morvell_cli: %s\n", message.toUtf8().constData());
}

bool parseOrFail(QCommandLineParser &parser, const QStringList &args)
{
    parser.addHelpOption();
    if (!parser.parse(args)) {
        printError(parser.errorText());
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fprintf(stdout, "%s", parser.helpText().toUtf8().constData());
        return false;
    }
    return true;
}

} // namespace morvell::cli
