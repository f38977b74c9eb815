#include "cli_common.h"
#include "data/app_db.h"

#include <QFileInfo>

namespace morvell::cli {

namespace {
bool openArgs(QCommandLineParser &parser, const QStringList &args, const QString &command, bool withLabel)
{
    parser.addOptions({
        {QStringLiteral("db"), QStringLiteral("Database file."), QStringLiteral("PATH")},
        {QStringLiteral("account"), QStringLiteral("Account key, e.g. gmail:me@example.com."), QStringLiteral("KEY")},
    });
    if (withLabel)
        parser.addOption({QStringLiteral("label"), QStringLiteral("Label id (default INBOX)."), QStringLiteral("ID"),
                          QStringLiteral("INBOX")});
    if (!parseOrFail(parser, args))
        return false;
    if (parser.value(QStringLiteral("db")).isEmpty() || parser.value(QStringLiteral("account")).isEmpty()) {
        printError(command + QStringLiteral(" needs --db PATH and --account KEY"));
        return false;
    }
    // A read never creates a database.
    if (!QFileInfo::exists(parser.value(QStringLiteral("db")))) {
        printError(QStringLiteral("no database at ") + parser.value(QStringLiteral("db")));
        return false;
    }
    return true;
}

// emails: the stored e-mails of one account and label, newest first, one JSON line each.
QCoro::Task<int> emails(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints the stored e-mails of a label as JSON lines."));
    if (!openArgs(parser, args, QStringLiteral("emails"), true))
        co_return 2;
    auto db = co_await AppDb::openFile(parser.value(QStringLiteral("db")));
    const QList<EmailMessage> rows =
        co_await db->emails(parser.value(QStringLiteral("account")), parser.value(QStringLiteral("label")));
    // The list gives the rows without their bodies; each is printed whole.
    for (const EmailMessage &row : rows) {
        if (const std::optional<EmailMessage> whole = co_await db->email(row.id))
            printRecordLine(whole->toMap());
    }
    co_return 0;
}

// tasks: the stored tasks of one account in list order, one JSON line each.
QCoro::Task<int> tasks(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints the stored tasks of an account as JSON lines."));
    if (!openArgs(parser, args, QStringLiteral("tasks"), false))
        co_return 2;
    auto db = co_await AppDb::openFile(parser.value(QStringLiteral("db")));
    const QList<Task> rows = co_await db->tasks(parser.value(QStringLiteral("account")));
    for (const Task &row : rows)
        printRecordLine(row.toMap());
    co_return 0;
}

const Registration emailsRegistration("emails", "print the stored e-mails of a label as JSON", emails);
const Registration tasksRegistration("tasks", "print the stored tasks of an account as JSON", tasks);
} // namespace

} // namespace morvell::cli
