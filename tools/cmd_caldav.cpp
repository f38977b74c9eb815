/*
 * Registers the caldav command, which runs one two-way pass between the tasks stored for an
 * account and a CalDAV task list. Its parser holds the store options, which supply --db and
 * --account, plus the CalDAV options. The reminder time is settled first; then the password file
 * is read, the database opened and syncTasks run, and its counts print as one JSON line. Usage
 * errors exit 2, and a Failure from any of the last three steps exits 1 with its message.
 */
#include "calendar/caldav_sync.h"
#include "cli_common.h"
#include "core/errors.h"
#include "data/app_db.h"

namespace morvell::cli {

namespace {
// caldav: one two-way pass of an account's tasks with a CalDAV task list.
QCoro::Task<int> caldav(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs one two-way pass between the stored tasks of an account and a CalDAV task list (made "
                       "when missing), and prints what it did as one JSON line."));
    const QList<QCommandLineOption> extra = {
        {QStringLiteral("url"), QStringLiteral("Address of the task list (the collection)."), QStringLiteral("URL")},
        {QStringLiteral("user"), QStringLiteral("CalDAV user name."), QStringLiteral("NAME")},
        {QStringLiteral("password-file"), QStringLiteral("File holding the (app) password; private (mode 600)."),
         QStringLiteral("FILE")},
        {QStringLiteral("ca-file"), QStringLiteral("PEM file of a CA to trust beside the system's."),
         QStringLiteral("FILE")},
        {QStringLiteral("reminder-hour"), QStringLiteral("Hour of the due day's reminder (default 09:00)."),
         QStringLiteral("HH:MM"), QStringLiteral("09:00")},
        {QStringLiteral("no-reminders"), QStringLiteral("Write no reminders into the to-dos.")},
    };
    if (!parseStoreOptions(parser, args, QStringLiteral("caldav"), extra))
        co_return 2;
    const QString url = parser.value(QStringLiteral("url"));
    const QString user = parser.value(QStringLiteral("user"));
    const QString passwordFile = parser.value(QStringLiteral("password-file"));
    // The three connection options have no defaults, so each must be given; --ca-file may stay
    // empty.
    if (url.isEmpty() || user.isEmpty() || passwordFile.isEmpty()) {
        printError(QStringLiteral("caldav needs --url URL, --user NAME and --password-file FILE"));
        co_return 2;
    }
    CaldavSyncOptions options;
    if (parser.isSet(QStringLiteral("no-reminders"))) {
        // With --no-reminders the reminder is cleared, and --reminder-hour is ignored even when it
        // is given.
        options.reminder.reset();
    } else {
        // The default 09:00 parses to nine o'clock; a value such as 9 or 25:00 gives an invalid
        // time and exits 2.
        options.reminder = QTime::fromString(parser.value(QStringLiteral("reminder-hour")), QStringLiteral("HH:mm"));
        if (!options.reminder->isValid()) {
            printError(QStringLiteral("--reminder-hour needs a time of day as HH:MM"));
            co_return 2;
        }
    }
    // Reading the password, opening the database and the sync all sit inside the try, so a Failure
    // from any of them ends with code 1 instead of leaving the coroutine.
    try {
        // The account and the options are built here and moved into syncTasks.
        CaldavAccount account{url, user, readSecretFile(passwordFile, QStringLiteral("password")),
                              parser.value(QStringLiteral("ca-file"))};
        auto db = co_await AppDb::openFile(parser.value(QStringLiteral("db")));
        const CaldavSyncCounts counts =
            co_await syncTasks(db, parser.value(QStringLiteral("account")), std::move(account), std::move(options));
        printJsonLine(counts.toJson());
    } catch (const Failure &failure) {
        printError(failure.message());
        co_return 1;
    }
    co_return 0;
}

const Registration registration("caldav", "sync the tasks of an account with a CalDAV task list", caldav);
} // namespace

} // namespace morvell::cli
