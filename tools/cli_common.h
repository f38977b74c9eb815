#pragma once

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

// A secret (password, refresh token) from a file, never from the command line, where other users
// could read it. One trailing line break is dropped; `what` names the secret in the error.
QString readSecretFile(const QString &path, const QString &what);

// Reads the optional --window DAYS option; prints the error and returns false when it is not a
// number of days.
bool parseWindow(const QCommandLineParser &parser, std::optional<int> &window);

// --whole-text: the model reads the e-mail as written, quotes, signature and footers included
// (to measure what trimming it to its own text saves).
QCommandLineOption wholeTextOption();

// Parses `args` (the command's own arguments) or prints the error and returns false.
bool parseOrFail(QCommandLineParser &parser, const QStringList &args);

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
