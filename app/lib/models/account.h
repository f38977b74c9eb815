#pragma once

#include "mail_provider.h"

#include <QString>

namespace morvell {

// The one connected mailbox. Shared (by pointer) between AppState and its mail source, which
// writes `email` and `refreshToken` in place.
struct Account {
    Account(MailProvider provider, QString email = {}, QString password = {}, bool isSample = false,
            QString refreshToken = {})
        : provider(provider), email(std::move(email)), password(std::move(password)), isSample(isSample),
          refreshToken(std::move(refreshToken))
    {
    }

    const MailProvider provider;
    QString email;
    // IMAP app password; null for other kinds. Held in memory only.
    const QString password;
    const bool isSample = false;
    // Null when there is none.
    QString refreshToken;

    // The account key: provider name, ":", the address, or the provider name again while the
    // address is empty. Computed on every read.
    QString label() const;
};

} // namespace morvell
