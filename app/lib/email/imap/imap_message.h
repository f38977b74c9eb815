#pragma once

#include "models/account.h"
#include "models/email_message.h"

#include <QByteArray>

namespace morvell {

// The record of one fetched message: `key` is its UID (or sequence number when the server gave
// no UID). Headers that are missing get the usual fallbacks; nothing is skipped.
EmailMessage imapEmailMessage(const Account &account, const QByteArray &raw, const QString &key);

} // namespace morvell
