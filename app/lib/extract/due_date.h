#pragma once

#include "models/timestamp.h"

#include <QDate>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace morvell {

// Turns the due-date words of an extraction, as the e-mail wrote them ("Friday", "tomorrow EOD",
// "by March 5", "next week", "2026-03-06", "in 3 days"), into a calendar date, counted from the
// day the e-mail was sent. English phrases only; none when the words name no day.
//
// Rules: a weekday is its first occurrence on or after the e-mail's day ("next" takes the one
// of the following Monday-to-Sunday week); a month and day without a year is the next such day
// on or after the e-mail's day; "next week" is that week's Monday, "end of (the) week" its Friday;
// "next month" is its first day, "end of (the) month" the last; numeric dates are month/day.
std::optional<QDate> resolveDueDate(const QString &text, const QDate &emailDate);

// The calendar day on which the e-mail was sent: on the sender's clock when the Date header's
// offset is known, otherwise as seen in `zone` (the user's time zone).
QDate emailLocalDate(const Timestamp &sent, const QTimeZone &zone = QTimeZone::systemTimeZone());

// The date stored beside a task's due-date words: the words counted from the e-mail's day above,
// or an invalid date when they name no day.
QDate resolvedDueOn(const QString &text, const Timestamp &sent);

} // namespace morvell
