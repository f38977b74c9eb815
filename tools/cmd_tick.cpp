#include "cli_common.h"
#include "data/app_db.h"

#include <algorithm>

namespace morvell::cli {

namespace {
// tick: marks a task done (or open again with --undo), as the window's check box does.
QCoro::Task<int> tick(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Ticks a stored task off, or with --undo marks it open again."));
    parser.addPositionalArgument(QStringLiteral("TASK_ID"), QStringLiteral("The task's id, as `tasks` prints it."));
    if (!parseStoreOptions(parser, args, QStringLiteral("tick"),
                           {{QStringLiteral("undo"), QStringLiteral("Mark the task open again.")}}))
        co_return 2;
    bool ok = false;
    const qint64 id = parser.positionalArguments().value(0).toLongLong(&ok);
    if (parser.positionalArguments().size() != 1 || !ok) {
        printError(QStringLiteral("tick needs one TASK_ID, the id that `tasks` prints"));
        co_return 2;
    }
    const QString account = parser.value(QStringLiteral("account"));
    auto db = co_await AppDb::openFile(parser.value(QStringLiteral("db")));
    // Only a listed task of this account: an id of another account's is not this one's to tick.
    const QList<Task> listed = co_await db->tasks(account);
    const auto found = std::find_if(listed.cbegin(), listed.cend(), [id](const Task &t) { return t.id == id; });
    if (found == listed.cend()) {
        printError(QStringLiteral("no task %1 in the account %2").arg(id).arg(account));
        co_return 1;
    }
    co_await db->setTaskDone(id, !parser.isSet(QStringLiteral("undo")));
    if (const std::optional<Task> after = co_await db->taskForEmail(found->emailId))
        printRecordLine(after->toMap());
    co_return 0;
}

const Registration registration("tick", "tick a task off, or mark it open again", tick);
} // namespace

} // namespace morvell::cli
