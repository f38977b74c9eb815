#include "cli_common.h"
#include "data/app_db.h"

namespace morvell::cli {

namespace {
// db-downgrade --db PATH: the way back to a version-3 program.
QCoro::Task<int> dbDowngrade(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Makes a database one that a version-3 program opens: removes the search index and sets "
                       "the schema version to 3. E-mails and tasks stay; this program builds the index again "
                       "at its next open."));
    if (!parseDbOption(parser, args, QStringLiteral("db-downgrade")))
        co_return 2;
    const QString path = parser.value(QStringLiteral("db"));
    co_await AppDb::revertToVersion3(path);
    printJsonLine({{QStringLiteral("path"), path}, {QStringLiteral("schema_version"), 3}});
    co_return 0;
}

const Registration registration("db-downgrade", "make a database one that a version-3 program opens", dbDowngrade);
} // namespace

} // namespace morvell::cli
