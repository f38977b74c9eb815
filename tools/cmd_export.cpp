#include "cli_common.h"
#include "core/errors.h"
#include "data/app_db.h"
#include "export/ical_export.h"

#include <QFileInfo>
#include <QSaveFile>

namespace morvell::cli {

namespace {
// export: the stored tasks of an account as an iCalendar file of to-dos.
QCoro::Task<int> exportTasks(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the stored tasks of an account as an iCalendar (.ics) file of to-dos."));
    parser.addOptions({
        {QStringLiteral("db"), QStringLiteral("Database file."), QStringLiteral("PATH")},
        {QStringLiteral("account"), QStringLiteral("Account key, e.g. gmail:me@example.com."), QStringLiteral("KEY")},
        {QStringLiteral("ics"), QStringLiteral("The calendar file to write."), QStringLiteral("FILE")},
    });
    if (!parseOrFail(parser, args))
        co_return 2;
    const QString dbPath = parser.value(QStringLiteral("db"));
    const QString account = parser.value(QStringLiteral("account"));
    const QString ics = parser.value(QStringLiteral("ics"));
    if (dbPath.isEmpty() || account.isEmpty() || ics.isEmpty()) {
        printError(QStringLiteral("export needs --db PATH, --account KEY and --ics FILE"));
        co_return 2;
    }
    if (!QFileInfo::exists(dbPath)) {
        printError(QStringLiteral("no database at ") + dbPath);
        co_return 2;
    }
    auto db = co_await AppDb::openFile(dbPath);
    const QList<Task> tasks = co_await db->tasks(account);
    QHash<QString, EmailMessage> emails;
    for (const Task &task : tasks) {
        if (std::optional<EmailMessage> email = co_await db->email(task.emailId))
            emails.insert(task.emailId, *email);
    }
    const QByteArray calendar = tasksToICalendar(tasks, emails);
    // Written whole or not at all: an interrupted export never leaves half a calendar.
    QSaveFile file(ics);
    if (!file.open(QIODevice::WriteOnly) || file.write(calendar) != calendar.size() || !file.commit())
        throw Failure(QStringLiteral("cannot write ") + ics + QStringLiteral(": ") + file.errorString());
    std::fprintf(stderr, "%lld tasks written to %s\n", qlonglong(tasks.size()), qPrintable(ics));
    co_return 0;
}

const Registration registration("export", "write the stored tasks of an account as an iCalendar file", exportTasks);
} // namespace

} // namespace morvell::cli
