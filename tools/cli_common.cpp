/*
 * Shared helpers for the command-line commands: a name-to-command table filled by static
 * Registration objects, output of one JSON object per stdout line, error lines on stderr, reading
 * secrets from private files, and option parsing. The parsing helpers add --help and, when it is
 * given, print the help and throw HelpShown rather than return. Each output line is flushed at
 * once, so a program reading the pipe sees every record as it is written.
 */
#include "cli_common.h"

#include "extract/extraction_json.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <cstdio>
#include <sys/stat.h>

namespace morvell::cli {

// Far above any password or token; a larger file is not a secret meant for us.
static constexpr qint64 kMaxSecretFileSize = 64 * 1024;

// A function-local static is built on first use, so it exists whichever Registration constructor
// in another file runs first during static initialisation.
static std::map<QString, CommandInfo> &commandTable()
{
    static std::map<QString, CommandInfo> table;
    return table;
}

Registration::Registration(const char *name, const char *summary, Command run)
{
    // A second registration under the same name replaces the first; the summary pointer is stored
    // as given.
    commandTable()[QString::fromLatin1(name)] = CommandInfo{run, summary};
}

const std::map<QString, CommandInfo> &registeredCommands()
{
    return commandTable();
}

void printJsonLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // QJsonObject orders its keys alphabetically; printRecordLine below keeps the map's own order
    // instead.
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

void printEmailLine(const EmailMessage &message)
{
    RecordMap map = message.toMap();
    // The date key is overwritten with the RFC 3339 text in place of the map's form.
    map.insert(QStringLiteral("date"), message.date.toRfc3339());
    printRecordLine(map);
}

void printError(const QString &message)
{
    std::fprintf(stderr, "morvell_cli: %s\n", message.toUtf8().constData());
}

QString readSecretFile(const QString &path, const QString &what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("cannot read the %1 file %2").arg(what, path));
    // As ssh does with a key: a secret that other users may open is refused, not used.
    struct stat info {};
    // fstat on the open handle checks the very file that will be read, not whatever the path names
    // later.
    if (::fstat(file.handle(), &info) != 0)
        throw Failure(QStringLiteral("cannot read the %1 file %2").arg(what, path));
    // Any group or other bit refuses the file: mode 0640 has the group read bit and is reported as
    // "mode 0640" (octal, padded to four digits).
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw Failure(
            QStringLiteral("the %1 file %2 is open to other users (mode %3); make it private with "
                           "chmod 600")
                .arg(what, path, QString::number(info.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0'))));
    }
    // One bounded read at a time: a device or an endless pipe cannot fill the memory.
    QByteArray content;
    // At most limit + 1 bytes are ever read. A file of exactly 65536 bytes fills content, the next
    // request asks for 1 byte, gets none and passes; a 65537-byte file ends the loop and is
    // refused.
    while (content.size() <= kMaxSecretFileSize) {
        const QByteArray chunk = file.read(kMaxSecretFileSize + 1 - content.size());
        if (chunk.isEmpty())
            break;
        content += chunk;
    }
    // An empty read also ends the loop on failure, so the error state tells failure from end of
    // file.
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("cannot read the %1 file %2: %3").arg(what, path, file.errorString()));
    if (content.size() > kMaxSecretFileSize)
        throw Failure(QStringLiteral("the %1 file %2 is larger than 64 KiB").arg(what, path));
    QString secret = QString::fromUtf8(content);
    // One "\n" and then one "\r" are dropped: "abc\r\n" becomes "abc", while "abc\n\n" keeps one
    // line break.
    if (secret.endsWith(QLatin1Char('\n')))
        secret.chop(1);
    if (secret.endsWith(QLatin1Char('\r')))
        secret.chop(1);
    return secret;
}

bool parseWindow(const QCommandLineParser &parser, std::optional<int> &window)
{
    if (!parser.isSet(QStringLiteral("window")))
        return true;
    bool ok = false;
    window = parser.value(QStringLiteral("window")).toInt(&ok);
    // Zero days is accepted; on failure `window` still holds the parsed value, so callers must
    // heed the false.
    if (!ok || *window < 0) {
        printError(QStringLiteral("--window needs a number of days"));
        return false;
    }
    return true;
}

QCommandLineOption wholeTextOption()
{
    return {QStringLiteral("whole-text"),
            QStringLiteral("Give the model the e-mail as written: quoted replies, signature and footers included.")};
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
        std::fflush(stdout);
        // Throwing lets the command end with status 0 without each caller handling a third result.
        throw HelpShown{};
    }
    return true;
}

namespace {
bool parseDatabaseOptions(QCommandLineParser &parser, const QStringList &args, const QString &command, bool withAccount,
                          const QList<QCommandLineOption> &extra)
{
    // All options are added before parsing so that --help lists them.
    parser.addOption({QStringLiteral("db"), QStringLiteral("Database file."), QStringLiteral("PATH")});
    if (withAccount)
        parser.addOption({QStringLiteral("account"), QStringLiteral("Account key, e.g. gmail:me@example.com."),
                          QStringLiteral("KEY")});
    parser.addOptions(extra);
    if (!parseOrFail(parser, args))
        return false;
    // Required options are checked only after parsing, so --help works without them.
    if (parser.value(QStringLiteral("db")).isEmpty() ||
        (withAccount && parser.value(QStringLiteral("account")).isEmpty())) {
        printError(command + (withAccount ? QStringLiteral(" needs --db PATH and --account KEY")
                                          : QStringLiteral(" needs --db PATH")));
        return false;
    }
    // Opening would create it.
    if (!QFileInfo::exists(parser.value(QStringLiteral("db")))) {
        printError(QStringLiteral("no database at ") + parser.value(QStringLiteral("db")));
        return false;
    }
    return true;
}
} // namespace

bool parseDbOption(QCommandLineParser &parser, const QStringList &args, const QString &command)
{
    return parseDatabaseOptions(parser, args, command, false, {});
}

bool parseStoreOptions(QCommandLineParser &parser, const QStringList &args, const QString &command,
                       const QList<QCommandLineOption> &extra)
{
    return parseDatabaseOptions(parser, args, command, true, extra);
}

} // namespace morvell::cli
