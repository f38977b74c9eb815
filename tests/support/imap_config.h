#pragma once

#include "platform/config.h"

#include <QString>

namespace morvell::testing {

// Aims the Gmail IMAP settings at a server on loopback (the test Dovecot, or a proxy before it),
// trusting `caFile` (none: only the system's authorities).
inline void pointGmailImapAt(quint16 port, const QString &caFile)
{
    config::setOverride(QStringLiteral("imap.gmail.host"), QStringLiteral("127.0.0.1"));
    config::setOverride(QStringLiteral("imap.gmail.port"), QString::number(port));
    config::setOverride(QStringLiteral("imap.ca-file"), caFile);
}

} // namespace morvell::testing
