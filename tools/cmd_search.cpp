/*
 * Prints search hits from the --db database for the --account as JSON lines, in the order the
 * search returns the ids. The positional words are joined into one query. A task search returns
 * numeric ids, which are looked up in a hash of all the account's tasks. An e-mail search returns
 * string ids, and each is fetched whole. The exit code is 2 for bad options and otherwise 0, even
 * when nothing is found.
 */
#include "cli_common.h"
#include "data/app_db.h"

#include <QHash>

namespace morvell::cli {

namespace {
// search: the account's e-mails (or tasks) that the words find, best match first, as the search
// field lists them; each hit is printed whole, one JSON line.
QCoro::Task<int> search(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the stored e-mails (or tasks) that the words find as JSON lines, best match first. "
                       "The words are searched as text: quotes, *, -, AND, NEAR and parentheses are no syntax "
                       "(put -- before words that start with -)."));
    parser.addPositionalArgument(QStringLiteral("QUERY"), QStringLiteral("The words, as typed in the search field."));
    if (!parseStoreOptions(
            parser, args, QStringLiteral("search"),
            {{QStringLiteral("tasks"), QStringLiteral("Search the tasks instead of the e-mails.")},
             {QStringLiteral("label"), QStringLiteral("Only e-mails of this label id (default: every label)."),
              QStringLiteral("ID")}}))
        co_return 2;
    const QString account = parser.value(QStringLiteral("account"));
    // The words are joined with single spaces, so the arguments quarterly and report become
    // "quarterly report".
    const QString text = parser.positionalArguments().join(u' ');
    auto db = co_await AppDb::openFile(parser.value(QStringLiteral("db")));
    if (parser.isSet(QStringLiteral("tasks"))) {
        const QList<qint64> ids = co_await db->searchTasks(account, text);
        QHash<qint64, Task> byId;
        for (const Task &task : co_await db->tasks(account))
            byId.insert(task.id.value_or(-1), task);
        for (qint64 id : ids) {
            // Ids missing from the listed tasks are skipped, so the output keeps the search order
            // but can be shorter than ids.
            if (byId.contains(id))
                printRecordLine(byId.value(id).toMap());
        }
        co_return 0;
    }
    const QStringList ids = co_await db->searchEmails(account, parser.value(QStringLiteral("label")), text);
    for (const QString &id : ids) {
        // Each hit costs one db->email call, and an id for which it returns nothing is skipped.
        if (const std::optional<EmailMessage> whole = co_await db->email(id))
            printEmailLine(*whole);
    }
    co_return 0;
}

const Registration registration("search", "print the stored e-mails or tasks that words find as JSON", search);
} // namespace

} // namespace morvell::cli
