/*
 * Registers imap-fetch. The account options, limited to IMAP accounts, pick the account, and
 * ImapSource connects. fetchRecent streams the INBOX messages, each printed as one JSON line.
 * After the disconnect, the total that the stream reported goes to stderr.
 */
#include "cli_account.h"
#include "cli_common.h"
#include "core/errors.h"
#include "email/imap/imap_source.h"

#include <QFile>
#include <cstdio>

namespace morvell::cli {

namespace {
// imap-fetch: the messages of an IMAP inbox as the sync would store them, one JSON line each.
QCoro::Task<int> imapFetch(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Fetches the inbox of a Gmail or Zoho account over IMAP and prints each message as one JSON line, "
        "newest first; the total goes to stderr."));
    addAccountOptions(parser, ImapAccounts);
    parser.addOption({QStringLiteral("window"),
                      QStringLiteral("Only messages of the last N days (default: the newest 500)."),
                      QStringLiteral("N")});
    if (!parseOrFail(parser, args))
        co_return 2;
    std::optional<int> window;
    // When --window is not given, window stays empty; per the option's help, the fetch then takes
    // the newest 500 messages.
    if (!parseWindow(parser, window))
        co_return 2;
    const std::shared_ptr<Account> account = accountFromOptions(parser, ImapAccounts, QStringLiteral("imap-fetch"));
    if (!account)
        co_return 2;
    ImapSource source(account);
    co_await source.connect();
    int total = 0;
    // The stream reports its total through this callback; the value is kept and printed only once
    // the stream is done and the source disconnected.
    auto onTotal = [&total](int value) { total = value; };
    auto stream = source.fetchRecent(QStringLiteral("INBOX"), window, onTotal);
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        printEmailLine(*it);
        co_await ++it;
    }
    co_await source.disconnect();
    std::fprintf(stderr, "total: %d\n", total);
    co_return 0;
}

const Registration registration("imap-fetch", "fetch an IMAP inbox and print each message as JSON", imapFetch);
} // namespace

} // namespace morvell::cli
