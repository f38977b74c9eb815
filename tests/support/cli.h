#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace morvell::testing {

// The built morvell_cli, named by the suite's MORVELL_CLI.
inline QString cliPath()
{
    return qEnvironmentVariable("MORVELL_CLI");
}

struct CliRun {
    bool finished = false; // false: the program is missing, did not start or ran out of time
    int exitCode = -1;
    QByteArray out;
    QByteArray err; // or why it did not finish
};

// Runs the companion to its end.
inline CliRun runCli(const QStringList &args, int timeoutMs = 60000)
{
    CliRun run;
    if (!QFile::exists(cliPath())) {
        run.err = "MORVELL_CLI must name the built morvell_cli";
        return run;
    }
    QProcess process;
    process.start(cliPath(), args);
    run.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (!run.finished)
        run.err += "\nmorvell_cli did not finish: " + process.errorString().toUtf8();
    return run;
}

// Whether `text` is an RFC 3339 date-time with its offset, the form JSON consumers parse.
inline bool isRfc3339(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?[+-]\d\d:\d\d$)"));
    return form.match(text).hasMatch();
}

// A private file of `content` (a password, a token) at `path`, for the options that read secrets
// from files; `permissions` other than the owner's make one the companion refuses.
inline bool writeFile(const QString &path, const QByteArray &content,
                      QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly, permissions) && file.setPermissions(permissions) &&
           file.write(content) == content.size();
}

} // namespace morvell::testing
