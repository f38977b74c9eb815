/*
 * Builds the host, port and extra CA file for an IMAP provider from configuration, defaulting to
 * the provider's host, port 993 and no CA file.
 */
#include "imap_server.h"

#include "core/errors.h"
#include "platform/config.h"

namespace morvell {

ImapServer imapServer(MailProvider provider)
{
    QString defaultHost;
    switch (provider) {
    case MailProvider::gmail:
        defaultHost = QStringLiteral("imap.gmail.com");
        break;
    case MailProvider::zoho:
        defaultHost = QStringLiteral("imap.zoho.com");
        break;
    default:
        // Only the two listed providers have defaults; any other throws before configuration is
        // read.
        throw Failure(providerDebugText(provider) + QStringLiteral(" is not an IMAP provider"));
    }
    const QString prefix = QStringLiteral("imap.") + providerName(provider);
    ImapServer server;
    server.host = config::value(prefix + QStringLiteral(".host"), defaultHost);
    server.port = quint16(config::intValue(prefix + QStringLiteral(".port"), 993));
    // The CA file key is shared by every provider.
    server.caFile = config::value(QStringLiteral("imap.ca-file"), QString());
    return server;
}

} // namespace morvell
