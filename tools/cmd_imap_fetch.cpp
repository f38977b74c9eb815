#include "cli_common.h"
#include "core/errors.h"
#include "email/imap_source.h"
#include "platform/config.h"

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
    parser.addOptions({
        {QStringLiteral("provider"), QStringLiteral("gmail or zoho."), QStringLiteral("NAME")},
        {QStringLiteral("email"), QStringLiteral("Account address (the IMAP user name)."), QStringLiteral("ADDR")},
        {QStringLiteral("password-file"), QStringLiteral("File holding the app password."), QStringLiteral("FILE")},
        {QStringLiteral("window"), QStringLiteral("Only messages of the last N days (default: the newest 500)."),
         QStringLiteral("N")},
        {QStringLiteral("server"), QStringLiteral("IMAP server instead of the provider's."),
         QStringLiteral("HOST:PORT")},
        {QStringLiteral("ca-file"), QStringLiteral("Extra CA certificate (PEM) to trust."), QStringLiteral("FILE")},
    });
    if (!parseOrFail(parser, args))
        co_return 2;
    const auto provider = providerFromName(parser.value(QStringLiteral("provider")));
    if (!provider || (*provider != MailProvider::gmail && *provider != MailProvider::zoho)) {
        printError(QStringLiteral("imap-fetch needs --provider gmail or zoho"));
        co_return 2;
    }
    const QString email = parser.value(QStringLiteral("email"));
    if (email.isEmpty() || !parser.isSet(QStringLiteral("password-file"))) {
        printError(QStringLiteral("imap-fetch needs --email ADDR and --password-file FILE"));
        co_return 2;
    }
    std::optional<int> window;
    if (!parseWindow(parser, window))
        co_return 2;
    const QString prefix = QStringLiteral("imap.") + providerName(*provider);
    if (parser.isSet(QStringLiteral("server"))) {
        const QString server = parser.value(QStringLiteral("server"));
        const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? server.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || port <= 0 || port > 65535) {
            printError(QStringLiteral("--server needs HOST:PORT"));
            co_return 2;
        }
        config::setOverride(prefix + QStringLiteral(".host"), server.left(colon));
        config::setOverride(prefix + QStringLiteral(".port"), QString::number(port));
    }
    if (parser.isSet(QStringLiteral("ca-file")))
        config::setOverride(QStringLiteral("imap.ca-file"), parser.value(QStringLiteral("ca-file")));

    auto account =
        std::make_shared<Account>(*provider, email, readSecretFile(parser.value(QStringLiteral("password-file")), QStringLiteral("password")));
    ImapSource source(account);
    co_await source.connect();
    int total = 0;
    auto onTotal = [&total](int value) { total = value; };
    auto stream = source.fetchRecent(QStringLiteral("INBOX"), window, onTotal);
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        printRecordLine((*it).toMap());
        co_await ++it;
    }
    co_await source.disconnect();
    std::fprintf(stderr, "total: %d\n", total);
    co_return 0;
}

const Registration registration("imap-fetch", "fetch an IMAP inbox and print each message as JSON", imapFetch);
} // namespace

} // namespace morvell::cli
