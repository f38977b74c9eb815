#pragma once

#include "models/account.h"

#include <QString>
#include <optional>

namespace morvell::normalize {

inline constexpr qsizetype kBodyCap = 4000;
// Sender and subject come from the server as they are; a line of mail is at most 998 characters,
// so anything longer is cut rather than stored and shown whole.
inline constexpr qsizetype kHeaderCap = 1000;
// An HTML body is kept for the e-mail sheet up to this size; past it, only its text. The sheet
// shows a smaller one as plain text already, so this only bounds what a hostile message can
// make the database and every read of the row carry.
inline constexpr qsizetype kHtmlCap = 2 * 1024 * 1024;
inline const QString kUnknownSender = QStringLiteral("(unknown)");
inline const QString kNoSubject = QStringLiteral("(no subject)");

// "<account email>:<provider key>"
QString messageId(const Account &account, const QString &providerKey);
// Tags become one space, runs of white space one space, then trimmed. Entities stay as they are.
QString htmlToText(const QString &html);
// At most 4000 UTF-16 code units; a cut that would split a surrogate pair keeps one unit less.
QString capBody(const QString &body);
// At most kHeaderCap UTF-16 code units, cut the same way.
QString capHeader(const QString &text);
// The fallbacks apply to the capped text.
QString senderOrFallback(const QString &sender);
QString subjectOrFallback(const QString &subject);

// A Message-ID header value as every source keeps it: trimmed, without its angle brackets, capped;
// null when there is none. Sources and servers differ only in the brackets.
QString internetMessageId(const QString &header);

// The sender's UTC offset in seconds named by an RFC 5322 Date header ("Mon, 2 Mar 2026 08:00:00
// +0900 (JST)"); none when the header is unreadable or says "-0000" (no offset known).
std::optional<int> dateHeaderOffset(const QString &dateHeader);

} // namespace morvell::normalize
