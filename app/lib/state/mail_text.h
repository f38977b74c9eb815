#pragma once

#include "models/timestamp.h"

#include <QString>

namespace morvell {

// How the screens show a sender and a date.

// The display name: the text before the first "<" when that is not the first character,
// else the whole sender; trimmed. Quotes stay.
QString senderName(const QString &sender);
// The trimmed sender's first character in upper case, or "?" when it is empty.
QString senderInitial(const QString &sender);

// A date through a CLDR skeleton ("MMMd", "yMMMd", "jm") in US English, from the wall-clock
// value held in the record (no time-zone conversion).
QString formatSkeleton(const QDateTime &dateTime, const QString &skeleton);
// "Dec 14" for a card.
QString shortDate(const Timestamp &date);
// "Dec 14, 2026 3:05 PM" for the e-mail sheet.
QString longDate(const Timestamp &date);

// "Fri, Mar 6" for a task's due day, with the year ("Fri, Mar 6, 2027") only when it is not the
// year of `today`.
QString dueDayText(const QDate &due, const QDate &today);

} // namespace morvell
