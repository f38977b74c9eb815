#include "cli_common.h"
#include "core/errors.h"
#include "email/gmail_api_source.h"
#include "email/outlook_source.h"
#include "platform/config.h"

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
    parser.addOptions({
        {QStringLiteral("provider"), QStringLiteral("gmailApi or outlook."), QStringLiteral("NAME")},
        {QStringLiteral("refresh-token-file"), QStringLiteral("File holding the refresh token."),
         QStringLiteral("FILE")},
        {QStringLiteral("label"), QStringLiteral("Label id (Gmail only; default INBOX)."), QStringLiteral("ID"),
         QStringLiteral("INBOX")},
        {QStringLiteral("window"), QStringLiteral("Only messages of the last N days (default: all)."),
         QStringLiteral("N")},
        {QStringLiteral("set"),
         QStringLiteral("Configuration value, e.g. graph.host=http://127.0.0.1:8000 (repeatable)."),
         QStringLiteral("KEY=VALUE")},
    });
    if (!parseOrFail(parser, args))
        co_return 2;
    const auto provider = providerFromName(parser.value(QStringLiteral("provider")));
    if (!provider || (*provider != MailProvider::gmailApi && *provider != MailProvider::outlook)) {
        printError(QStringLiteral("rest-fetch needs --provider gmailApi or outlook"));
        co_return 2;
    }
    if (!parser.isSet(QStringLiteral("refresh-token-file"))) {
        printError(QStringLiteral("rest-fetch needs --refresh-token-file FILE"));
        co_return 2;
    }
    std::optional<int> window;
    if (!parseWindow(parser, window))
        co_return 2;
    for (const QString &setting : parser.values(QStringLiteral("set"))) {
        const qsizetype equals = setting.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            printError(QStringLiteral("--set needs KEY=VALUE"));
            co_return 2;
        }
        config::setOverride(setting.left(equals), setting.mid(equals + 1));
    }

    auto account = std::make_shared<Account>(*provider, QString(), QString(), false,
                                             readSecretFile(parser.value(QStringLiteral("refresh-token-file")), QStringLiteral("refresh token")).trimmed());
    std::unique_ptr<EmailSource> source;
    if (*provider == MailProvider::gmailApi)
        source = std::make_unique<GmailApiSource>(account, std::make_shared<HttpClient>());
    else
        source = std::make_unique<OutlookSource>(account);
    co_await source->connect(false);
    std::fprintf(stderr, "account: %s\n", account->label().toUtf8().constData());
    auto onTotal = [](int total) { std::fprintf(stderr, "total: %d\n", total); };
    auto stream = source->fetchRecent(parser.value(QStringLiteral("label")), window, onTotal);
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        printRecordLine((*it).toMap());
        co_await ++it;
    }
    co_return 0;
}

const Registration
    registration("rest-fetch", "sign in with a refresh token and print Gmail API or Graph messages as JSON", restFetch);
} // namespace

} // namespace morvell::cli
