/*
 * Small libical helpers for task export: a stable UID per task, an all-day date value, and a
 * component's text.
 */
#include "ical_parts.h"

#include "core/errors.h"

#include <QCryptographicHash>

namespace morvell {

QByteArray taskUid(const QString &account, const QString &emailId)
{
    // The newline keeps the two parts apart in the hashed key. Of the SHA-256 hex digest, the
    // first 32 digits (128 bits) are kept.
    const QByteArray key = account.toUtf8() + '\n' + emailId.toUtf8();
    return QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32) + "@morvell-tasks";
}

icaltimetype icalDate(const QDate &date)
{
    // icaltime_null_date marks the value as a date, so only year, month and day are written.
    icaltimetype t = icaltime_null_date();
    t.year = date.year();
    t.month = date.month();
    t.day = date.day();
    return t;
}

QByteArray icalText(icalcomponent *component)
{
    char *text = icalcomponent_as_ical_string_r(component);
    if (!text)
        throw Failure(QStringLiteral("could not write the calendar"));
    const QByteArray out(text);
    // The _r call hands the buffer to the caller, so it is copied into the QByteArray and then
    // released with libical's own free.
    icalmemory_free_buffer(text);
    return out;
}

} // namespace morvell
