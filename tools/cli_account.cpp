/*
 * Turns command-line options into an Account for a command. addAccountOptions declares the options
 * for the chosen kinds, and accountFromOptions later reads them back, picking the IMAP or OAuth
 * path from the provider name. Both paths write configuration overrides as they go, so a --server,
 * --ca-file or --set value is in effect for whatever reads the configuration afterwards. Usage
 * errors are printed and give null; a bad secret file makes readSecretFile throw instead.
 */
#include "cli_account.h"

#include "cli_common.h"
#include "platform/config.h"

namespace morvell::cli {

void addAccountOptions(QCommandLineParser &parser, int kinds)
{
    // Only the providers of the allowed kinds go into the help text; with AnyAccount it reads
    // "gmail, zoho, gmailApi, outlook.".
    QStringList names;
    if (kinds & ImapAccounts)
        names << QStringLiteral("gmail") << QStringLiteral("zoho");
    if (kinds & OAuthAccounts)
        names << QStringLiteral("gmailApi") << QStringLiteral("outlook");
    parser.addOption(
        {QStringLiteral("provider"), names.join(QStringLiteral(", ")) + QLatin1Char('.'), QStringLiteral("NAME")});
    if (kinds & ImapAccounts) {
        parser.addOptions({
            {QStringLiteral("email"), QStringLiteral("Account address (the IMAP user name)."), QStringLiteral("ADDR")},
            {QStringLiteral("password-file"), QStringLiteral("File holding the app password."), QStringLiteral("FILE")},
            {QStringLiteral("server"), QStringLiteral("IMAP server instead of the provider's."),
             QStringLiteral("HOST:PORT")},
            {QStringLiteral("ca-file"), QStringLiteral("Extra CA certificate (PEM) to trust."), QStringLiteral("FILE")},
        });
    }
    if (kinds & OAuthAccounts) {
        parser.addOptions({
            {QStringLiteral("refresh-token-file"), QStringLiteral("File holding the refresh token."),
             QStringLiteral("FILE")},
            {QStringLiteral("set"),
             QStringLiteral("Configuration value, e.g. graph.host=http://127.0.0.1:8000 (repeatable)."),
             QStringLiteral("KEY=VALUE")},
        });
    }
}

static std::shared_ptr<Account> imapAccount(const QCommandLineParser &parser, MailProvider provider,
                                            const QString &command)
{
    const QString email = parser.value(QStringLiteral("email"));
    // An empty --email counts as missing, but the password file is only checked for presence here;
    // readSecretFile reports it if unreadable.
    if (email.isEmpty() || !parser.isSet(QStringLiteral("password-file"))) {
        printError(command + QStringLiteral(" needs --email ADDR and --password-file FILE"));
        return nullptr;
    }
    const QString prefix = QStringLiteral("imap.") + providerName(provider);
    if (parser.isSet(QStringLiteral("server"))) {
        const QString server = parser.value(QStringLiteral("server"));
        // The last colon splits host from port, so "localhost:1143" gives host "localhost" and
        // port 1143. ":993" has its colon at 0, leaves ok false and is refused, as is a value with
        // no colon.
        const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? server.mid(colon + 1).toInt(&ok) : 0;
        if (!ok || port <= 0 || port > 65535) {
            printError(QStringLiteral("--server needs HOST:PORT"));
            return nullptr;
        }
        // The overrides are keyed by the provider's name, so they only affect that provider's host
        // and port.
        config::setOverride(prefix + QStringLiteral(".host"), server.left(colon));
        config::setOverride(prefix + QStringLiteral(".port"), QString::number(port));
    }
    if (parser.isSet(QStringLiteral("ca-file")))
        config::setOverride(QStringLiteral("imap.ca-file"), parser.value(QStringLiteral("ca-file")));
    const QString password = readSecretFile(parser.value(QStringLiteral("password-file")), QStringLiteral("password"));
    return std::make_shared<Account>(provider, email, password);
}

static std::shared_ptr<Account> oauthAccount(const QCommandLineParser &parser, MailProvider provider,
                                             const QString &command)
{
    if (!parser.isSet(QStringLiteral("refresh-token-file"))) {
        printError(command + QStringLiteral(" needs --refresh-token-file FILE"));
        return nullptr;
    }
    // Each --set is split at its first '=', so the value may itself hold '=' or ':'. A missing '='
    // (-1) or an empty key (0) is refused; pairs before the bad one are already applied.
    for (const QString &setting : parser.values(QStringLiteral("set"))) {
        const qsizetype equals = setting.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            printError(QStringLiteral("--set needs KEY=VALUE"));
            return nullptr;
        }
        config::setOverride(setting.left(equals), setting.mid(equals + 1));
    }
    // Trimming removes all surrounding whitespace, more than the single line break readSecretFile
    // drops.
    const QString token =
        readSecretFile(parser.value(QStringLiteral("refresh-token-file")), QStringLiteral("refresh token")).trimmed();
    return std::make_shared<Account>(provider, QString(), QString(), false, token);
}

std::shared_ptr<Account> accountFromOptions(const QCommandLineParser &parser, int kinds, const QString &command)
{
    // An unknown or absent --provider gives an empty optional, which the check below rejects.
    const std::optional<MailProvider> provider = providerFromName(parser.value(QStringLiteral("provider")));
    const bool imap = provider && isImapProvider(*provider);
    // A known provider is also refused when its kind is not among `kinds`, e.g. "gmail" for an
    // OAuth-only command.
    if (!provider || (imap && !(kinds & ImapAccounts)) || (!imap && !(kinds & OAuthAccounts))) {
        QStringList names;
        if (kinds & ImapAccounts)
            names << QStringLiteral("gmail") << QStringLiteral("zoho");
        if (kinds & OAuthAccounts)
            names << QStringLiteral("gmailApi") << QStringLiteral("outlook");
        // Same list as in the help text, joined with '|' to show the choices.
        printError(command + QStringLiteral(" needs --provider ") + names.join(QStringLiteral("|")));
        return nullptr;
    }
    return imap ? imapAccount(parser, *provider, command) : oauthAccount(parser, *provider, command);
}

} // namespace morvell::cli
