#pragma once

#include "models/account.h"

#include <QString>
#include <QUrl>

namespace morvell {

// Where a stored e-mail opens in its provider's webmail: Gmail's for a Gmail account read through
// its API, Outlook on the web for one read through Microsoft Graph (the provider's key of the
// message is what both address). Always https to the provider's own host; an empty URL for any
// other account, or for an id that is not one of the account's.
QUrl webmailUrl(const Account &account, const QString &emailId);
// "Gmail", "Outlook", or empty when the account's mail has no webmail address.
QString webmailName(const Account &account);

} // namespace morvell
