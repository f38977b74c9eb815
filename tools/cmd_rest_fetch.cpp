/*
 * Registers rest-fetch, which signs in to a Gmail API or Outlook account with a stored refresh
 * token and prints the messages of one label as JSON lines. The account options are limited to
 * OAuth accounts. A gmailApi provider gets a GmailApiSource over a fresh HttpClient, any other
 * provider gets an OutlookSource, and both are driven through the EmailSource interface. The
 * account label and the total go to stderr, the messages to stdout.
 */
#include "cli_account.h"
#include "cli_common.h"
#include "core/errors.h"
#include "email/gmail_api_source.h"
#include "email/outlook_source.h"

#include <QFile>
#include <cstdio>

namespace morvell::cli {

namespace {
// rest-fetch: signs in silently with a stored refresh token and prints the messages of a label
// as the sync would store them, one JSON line each.
QCoro::Task<int> restFetch(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Signs in to the Gmail API or Microsoft Graph with a stored refresh token and prints each message of a "
        "label as one JSON line. Endpoint hosts come from the configuration values (for example "
        "MORVELL_GMAIL_API_HOST, MORVELL_GRAPH_HOST, MORVELL_OAUTH_GOOGLE_TOKEN_HOST) or --set."));
    addAccountOptions(parser, OAuthAccounts);
    parser.addOptions({
        {QStringLiteral("label"), QStringLiteral("Label id (Gmail only; default INBOX)."), QStringLiteral("ID"),
         QStringLiteral("INBOX")},
        {QStringLiteral("window"), QStringLiteral("Only messages of the last N days (default: all)."),
         QStringLiteral("N")},
    });
    if (!parseOrFail(parser, args))
        co_return 2;
    std::optional<int> window;
    if (!parseWindow(parser, window))
        co_return 2;
    const std::shared_ptr<Account> account = accountFromOptions(parser, OAuthAccounts, QStringLiteral("rest-fetch"));
    if (!account)
        co_return 2;
    std::unique_ptr<EmailSource> source;
    // Any provider other than gmailApi that passes the OAuthAccounts filter is handled as Outlook.
    if (account->provider == MailProvider::gmailApi)
        source = std::make_unique<GmailApiSource>(account, std::make_shared<HttpClient>());
    else
        source = std::make_unique<OutlookSource>(account);
    // Called with false; per the command's description, the sign-in uses only the stored refresh
    // token.
    co_await source->connect(false);
    std::fprintf(stderr, "account: %s\n", account->label().toUtf8().constData());
    auto onTotal = [](int total) { std::fprintf(stderr, "total: %d\n", total); };
    // --label defaults to INBOX and is passed to the Outlook source too, though its help text
    // names it for Gmail only.
    auto stream = source->fetchRecent(parser.value(QStringLiteral("label")), window, onTotal);
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        printEmailLine(*it);
        co_await ++it;
    }
    co_return 0;
}

const Registration
    registration("rest-fetch", "sign in with a refresh token and print Gmail API or Graph messages as JSON", restFetch);
} // namespace

} // namespace morvell::cli
