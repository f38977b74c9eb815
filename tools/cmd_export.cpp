/*
 * Registers export, which writes the tasks stored for one account to an iCalendar file of to-dos.
 * All three options are required, and the database must already exist; it is opened read-only.
 * exportTasksToFile writes the file, and the count it returns goes to stderr, so nothing is
 * printed on stdout.
 */
#include "cli_common.h"
#include "data/app_db.h"
#include "export/ical_file.h"

#include <QFileInfo>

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
    // The existence check comes before the open, so a mistyped path gives a plain message and exit
    // 2.
    if (!QFileInfo::exists(dbPath)) {
        printError(QStringLiteral("no database at ") + dbPath);
        co_return 2;
    }
    auto db = co_await AppDb::openReadOnly(dbPath);
    const qsizetype written = co_await exportTasksToFile(db, account, ics);
    // For example, three tasks give the line "3 tasks written to out.ics".
    std::fprintf(stderr, "%lld tasks written to %s\n", qlonglong(written), qPrintable(ics));
    co_return 0;
}

const Registration registration("export", "write the stored tasks of an account as an iCalendar file", exportTasks);
} // namespace

} // namespace morvell::cli
