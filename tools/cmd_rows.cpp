#include "cli_common.h"
#include "data/app_db.h"

namespace morvell::cli {

namespace {
// emails: the stored e-mails of one account and label, newest first, one JSON line each.
QCoro::Task<int> emails(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints the stored e-mails of a label as JSON lines."));
    if (!parseStoreOptions(parser, args, QStringLiteral("emails"),
                           {{QStringLiteral("label"), QStringLiteral("Label id (default INBOX)."), QStringLiteral("ID"),
                             QStringLiteral("INBOX")}}))
        co_return 2;
    auto db = co_await AppDb::openReadOnly(parser.value(QStringLiteral("db")));
    const QList<EmailMessage> rows =
        co_await db->emails(parser.value(QStringLiteral("account")), parser.value(QStringLiteral("label")));
    // The list gives the rows without their bodies; each is printed whole.
    for (const EmailMessage &row : rows) {
        if (const std::optional<EmailMessage> whole = co_await db->email(row.id))
            printEmailLine(*whole);
    }
    co_return 0;
}

// tasks: the stored tasks of one account in list order, one JSON line each.
QCoro::Task<int> tasks(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints the stored tasks of an account as JSON lines."));
    if (!parseStoreOptions(parser, args, QStringLiteral("tasks")))
        co_return 2;
    auto db = co_await AppDb::openReadOnly(parser.value(QStringLiteral("db")));
    const QList<Task> rows = co_await db->tasks(parser.value(QStringLiteral("account")));
    for (const Task &row : rows)
        printRecordLine(row.toMap());
    co_return 0;
}

const Registration emailsRegistration("emails", "print the stored e-mails of a label as JSON", emails);
const Registration tasksRegistration("tasks", "print the stored tasks of an account as JSON", tasks);
} // namespace

} // namespace morvell::cli
