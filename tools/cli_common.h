#pragma once

#include "models/email_message.h"
#include "models/record_map.h"

#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QStringList>
#include <map>
#include <optional>

namespace morvell::cli {

// One JSON object on one line of stdout.
void printJsonLine(const QJsonObject &object);
void printError(const QString &message);
// A record's map form as one JSON line, keys in the map's order.
void printRecordLine(const RecordMap &map);
// An e-mail's map form as one JSON line, its date in RFC 3339 (the database's own form, with
// the offset in brackets, is one that JSON tools do not read).
void printEmailLine(const EmailMessage &message);

// A secret (password, refresh token) from a file, never from the command line, where other users
// could read it. One trailing line break is dropped; `what` names the secret in the error.
// Throws Failure when group or others may use the file, or it holds more than 64 KiB.
QString readSecretFile(const QString &path, const QString &what);

// Reads the optional --window DAYS option; prints the error and returns false when it is not a
// number of days.
bool parseWindow(const QCommandLineParser &parser, std::optional<int> &window);

// --whole-text: the model reads the e-mail as written, quotes, signature and footers included
// (to measure what trimming it to its own text saves).
QCommandLineOption wholeTextOption();

// Parses `args` (the command's own arguments) or prints the error and returns false. With
// --help it prints the help and throws HelpShown, which ends the command with status 0.
bool parseOrFail(QCommandLineParser &parser, const QStringList &args);
struct HelpShown {};

// The option of a command that opens an existing database: --db PATH, required. Prints the error
// and returns false when it is missing or names no file.
bool parseDbOption(QCommandLineParser &parser, const QStringList &args, const QString &command);
// The options of a command that reads an account's stored rows: --db PATH and --account KEY,
// both required, and `extra`. Prints the error and returns false when they are wrong or the
// file does not exist (a read never creates a database).
bool parseStoreOptions(QCommandLineParser &parser, const QStringList &args, const QString &command,
                       const QList<QCommandLineOption> &extra = {});

// A command gets its own arguments (program name first) and returns the exit code.
using Command = QCoro::Task<int> (*)(QStringList args);

struct CommandInfo {
    Command run;
    const char *summary;
};

// Each cmd_*.cpp registers its command with one static object of this type.
struct Registration {
    Registration(const char *name, const char *summary, Command run);
};

const std::map<QString, CommandInfo> &registeredCommands();

} // namespace morvell::cli
