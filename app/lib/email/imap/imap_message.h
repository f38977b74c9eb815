#pragma once

#include "models/account.h"
#include "models/email_message.h"

#include <QByteArray>
#include <QDateTime>
#include <optional>

namespace morvell {

// The record of one fetched message: `key` is its UID (or sequence number when the server gave
// no UID). Headers that are missing get the usual fallbacks; nothing is skipped. A message without
// a readable Date is dated `received` (the server's INTERNALDATE), which stays the same at every
// fetch, and only without that too the current time.
EmailMessage imapEmailMessage(const Account &account, const QByteArray &raw, const QString &key,
                              const std::optional<QDateTime> &received = std::nullopt);

} // namespace morvell
