#pragma once

#include "models/mail_provider.h"

#include <QString>

namespace morvell {

// Where the IMAP source connects for a provider: configuration values with the real defaults
// ("imap.gmail.host" / "imap.gmail.port", "imap.zoho.host" / "imap.zoho.port"), and an extra CA
// file trusted beside the system roots ("imap.ca-file", none by default).
struct ImapServer {
    QString host;
    quint16 port = 993;
    QString caFile;
};

// Throws Failure for a provider that is not reached over IMAP.
ImapServer imapServer(MailProvider provider);

} // namespace morvell
