/*
 * Registers db-downgrade, which rewrites a database so that a program of an older schema version
 * opens it. It can go back to version 6, 5, 4 or 3, with 4 as the default, and prints the path and
 * the target version as one JSON line.
 */
#include "cli_common.h"
#include "data/app_db.h"

namespace morvell::cli {

namespace {
// db-downgrade --db PATH [--to VERSION]: the way back to an older program.
QCoro::Task<int> dbDowngrade(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Makes a database one that a program of an older schema version opens as its own: version 6 "
                       "without the record of tasks edited, added or dismissed by hand, version 5 also "
                       "without the task app's sync state, version 4 (the default) also without the Message-IDs, "
                       "version 3 also without the search index. E-mails and "
                       "tasks stay; this program adds the rest back at its next open."));
    parser.addOption({QStringLiteral("to"), QStringLiteral("Schema version to go back to: 6, 5, 4 or 3."),
                      QStringLiteral("VERSION"), QStringLiteral("4")});
    if (!parseDbOption(parser, args, QStringLiteral("db-downgrade")))
        co_return 2;
    bool ok = false;
    // toInt sets ok to false for text that is not a number, so only the whole numbers 3 to 6 pass;
    // --to 2 or --to 7 exits 2 before the database is touched.
    const int version = parser.value(QStringLiteral("to")).toInt(&ok);
    if (!ok || version < 3 || version > 6) {
        printError(QStringLiteral("--to needs the schema version 6, 5, 4 or 3"));
        co_return 2;
    }
    const QString path = parser.value(QStringLiteral("db"));
    co_await AppDb::revertToVersion(path, version);
    // The printed version is the one requested, not read back from the file.
    printJsonLine({{QStringLiteral("path"), path}, {QStringLiteral("schema_version"), version}});
    co_return 0;
}

const Registration registration("db-downgrade", "make a database one that an older program opens", dbDowngrade);
} // namespace

} // namespace morvell::cli
