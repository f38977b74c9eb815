/*
 * Provides three commands that change stored tasks: edit-task, add-task and dismiss-task. They
 * share helpers for the TASK_ID argument, for reading a day and for checking that a task belongs
 * to the account. edit-task and dismiss-task look the id up among the account's listed tasks
 * before any write, so an id from another account ends with exit 1. Parsing and validation errors
 * return 2, a missing task or e-mail returns 1, and success returns 0. edit-task and add-task
 * print the resulting task as a record line.
 */
#include "cli_common.h"
#include "data/app_db.h"

#include <algorithm>

namespace morvell::cli {

namespace {

// A day as YYYY-MM-DD; "none" for no day. False when it is neither.
bool readDay(const QString &text, QDate &day)
{
    // "none" gives a null QDate. Any other text must be an ISO day, and a well-formed day that
    // does not exist gives an invalid date and false.
    day = text == QLatin1String("none") ? QDate() : QDate::fromString(text, Qt::ISODate);
    // day is overwritten even when this returns false, so callers must not use it then.
    return text == QLatin1String("none") || day.isValid();
}

// The listed task `id` of the account, or none (an id of another account's is not this one's).
QCoro::Task<std::optional<Task>> listedTask(std::shared_ptr<AppDb> db, QString account, qint64 id)
{
    // Loads all of the account's tasks and scans them in order, so the cost grows with the length
    // of the list.
    const QList<Task> listed = co_await db->tasks(account);
    // t.id is optional, so only a task whose id is set and equal matches.
    const auto found = std::find_if(listed.cbegin(), listed.cend(), [id](const Task &t) { return t.id == id; });
    if (found == listed.cend())
        co_return std::nullopt;
    co_return *found;
}

// The TASK_ID argument, with the store options and `extra` parsed; 0 when they are wrong.
qint64 parseTaskCommand(QCommandLineParser &parser, const QStringList &args, const QString &command,
                        const QList<QCommandLineOption> &extra = {})
{
    parser.addPositionalArgument(QStringLiteral("TASK_ID"), QStringLiteral("The task's id, as `tasks` prints it."));
    // Returns 0 when the store options or extra options fail to parse.
    if (!parseStoreOptions(parser, args, command, extra))
        return 0;
    bool ok = false;
    const qint64 id = parser.positionalArguments().value(0).toLongLong(&ok);
    // 0 also means failure, which is why ids of 0 or below are refused. "0", "-3", "abc" and two
    // ids all lead to the error and 0.
    if (parser.positionalArguments().size() != 1 || !ok || id <= 0) {
        printError(command + QStringLiteral(" needs one TASK_ID, the id that `tasks` prints"));
        return 0;
    }
    return id;
}

// edit-task: changes a task's description and due day as the window's editor does.
QCoro::Task<int> editTask(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Changes a stored task's description or due day; a new extraction of its e-mail keeps the change."));
    const qint64 id = parseTaskCommand(
        parser, args, QStringLiteral("edit-task"),
        {{QStringLiteral("description"), QStringLiteral("The new description."), QStringLiteral("TEXT")},
         {QStringLiteral("due"), QStringLiteral("The due day, YYYY-MM-DD, or none."), QStringLiteral("DAY")}});
    if (id == 0)
        co_return 2;
    auto db = co_await AppDb::openFile(parser.value(QStringLiteral("db")));
    const std::optional<Task> task = co_await listedTask(db, parser.value(QStringLiteral("account")), id);
    if (!task) {
        printError(QStringLiteral("no task %1 in the account %2").arg(id).arg(parser.value(QStringLiteral("account"))));
        co_return 1;
    }
    // An option that is not set keeps the stored value, so passing only --due keeps the
    // description.
    QString description = task->description;
    if (parser.isSet(QStringLiteral("description")))
        description = parser.value(QStringLiteral("description")).trimmed();
    QDate due = task->dueOn;
    // "--due none" clears the due day through readDay's null date.
    if (parser.isSet(QStringLiteral("due")) && !readDay(parser.value(QStringLiteral("due")), due)) {
        printError(QStringLiteral("--due needs a day as YYYY-MM-DD, or none"));
        co_return 2;
    }
    // This check runs after the merge, so --description "   " trims to empty and is refused, while
    // leaving the option out keeps the stored text.
    if (description.isEmpty()) {
        printError(QStringLiteral("a task needs a description"));
        co_return 2;
    }
    co_await db->editTask(id, description, due);
    // The result is read back by the task's e-mail id, not by the task id, and is printed only if
    // that lookup returns a task.
    if (const std::optional<Task> after = co_await db->taskForEmail(task->emailId))
        printRecordLine(after->toMap());
    co_return 0;
}

// add-task: writes a task by hand, of an e-mail or of none.
QCoro::Task<int> addTask(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stores a task written by hand, of a stored e-mail or of none."));
    if (!parseStoreOptions(
            parser, args, QStringLiteral("add-task"),
            {{QStringLiteral("description"), QStringLiteral("What is to be done."), QStringLiteral("TEXT")},
             {QStringLiteral("due"), QStringLiteral("The due day, YYYY-MM-DD."), QStringLiteral("DAY")},
             {QStringLiteral("email"), QStringLiteral("The id of the e-mail it comes from."), QStringLiteral("ID")}}))
        co_return 2;
    const QString account = parser.value(QStringLiteral("account"));
    const QString description = parser.value(QStringLiteral("description")).trimmed();
    // due stays null when --due is not given, and readDay also accepts "none" here, which leaves
    // it null.
    QDate due;
    if (description.isEmpty()) {
        printError(QStringLiteral("add-task needs --description"));
        co_return 2;
    }
    if (parser.isSet(QStringLiteral("due")) && !readDay(parser.value(QStringLiteral("due")), due)) {
        printError(QStringLiteral("--due needs a day as YYYY-MM-DD"));
        co_return 2;
    }
    auto db = co_await AppDb::openFile(parser.value(QStringLiteral("db")));
    const QString emailId = parser.value(QStringLiteral("email"));
    // An empty --email stores a task of no e-mail. A given id must exist and belong to this
    // account, or the command exits 1 before writing.
    if (!emailId.isEmpty()) {
        const std::optional<EmailMessage> email = co_await db->email(emailId);
        if (!email || email->account != account) {
            printError(QStringLiteral("no e-mail %1 in the account %2").arg(emailId, account));
            co_return 1;
        }
    }
    // The task that addTask returns is printed as it is.
    const Task added = co_await db->addTask(account, emailId, description, due);
    printRecordLine(added.toMap());
    co_return 0;
}

// dismiss-task: takes a task off the list as not one, for good.
QCoro::Task<int> dismissTask(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Takes a stored task off the list as not a task; no later extraction brings it back."));
    const qint64 id = parseTaskCommand(parser, args, QStringLiteral("dismiss-task"));
    if (id == 0)
        co_return 2;
    auto db = co_await AppDb::openFile(parser.value(QStringLiteral("db")));
    // This is only an existence check, and the command prints nothing on success.
    if (!co_await listedTask(db, parser.value(QStringLiteral("account")), id)) {
        printError(QStringLiteral("no task %1 in the account %2").arg(id).arg(parser.value(QStringLiteral("account"))));
        co_return 1;
    }
    co_await db->dismissTask(id);
    co_return 0;
}

const Registration editRegistration("edit-task", "change a task's description or due day", editTask);
const Registration addRegistration("add-task", "write a task by hand", addTask);
const Registration dismissRegistration("dismiss-task", "take a task off the list as not a task", dismissTask);
} // namespace

} // namespace morvell::cli
