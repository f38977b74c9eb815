#pragma once

#include "models/account.h"

#include <QString>

namespace morvell::normalize {

inline constexpr qsizetype kBodyCap = 4000;
inline const QString kUnknownSender = QStringLiteral("(unknown)");
inline const QString kNoSubject = QStringLiteral("(no subject)");

// "<account email>:<provider key>"
QString messageId(const Account &account, const QString &providerKey);
// Tags become one space, runs of white space one space, then trimmed. Entities stay as they are.
QString htmlToText(const QString &html);
// At most 4000 UTF-16 code units; a cut that would split a surrogate pair keeps one unit less.
QString capBody(const QString &body);
QString senderOrFallback(const QString &sender);
QString subjectOrFallback(const QString &subject);

} // namespace morvell::normalize
