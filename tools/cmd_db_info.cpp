/*
 * Registers db-info, which opens a database read-only and prints its path, schema version and the
 * emails, extracted, tasks and open_tasks counts as one JSON line.
 */
#include "cli_common.h"
#include "data/app_db.h"

namespace morvell::cli {

namespace {
// db-info --db PATH: schema version and row counts of a stored database, read as they are.
QCoro::Task<int> dbInfo(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows the schema version and row counts of a database."));
    if (!parseDbOption(parser, args, QStringLiteral("db-info")))
        co_return 2;
    const QString path = parser.value(QStringLiteral("db"));
    // Opened read-only, and no write follows in this command.
    auto db = co_await AppDb::openReadOnly(path);
    const AppDb::Info info = co_await db->info();
    printJsonLine({
        {QStringLiteral("path"), path},
        {QStringLiteral("schema_version"), info.schemaVersion},
        {QStringLiteral("emails"), info.emails},
        {QStringLiteral("extracted"), info.extracted},
        {QStringLiteral("tasks"), info.tasks},
        {QStringLiteral("open_tasks"), info.openTasks},
    });
    co_return 0;
}

const Registration registration("db-info", "schema version and row counts of a database", dbInfo);
} // namespace

} // namespace morvell::cli
