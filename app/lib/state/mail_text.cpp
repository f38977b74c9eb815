/*
 * Turns a sender field into a display name and an initial, and dates into US English text. Every
 * date goes through formatSkeleton, which uses ICU formatters built once per skeleton and kept for
 * the life of the process; shortDate, longDate and dueDayText only choose skeletons.
 */
#include "mail_text.h"

#include <map>
#include <memory>
#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace morvell {

QString senderName(const QString &sender)
{
    const qsizetype angle = sender.indexOf(QLatin1Char('<'));
    return (angle > 0 ? sender.left(angle) : sender).trimmed();
}

QString senderInitial(const QString &sender)
{
    const QString trimmed = sender.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    // A first character outside the BMP is a surrogate pair; keep both halves.
    const qsizetype length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length).toUpper();
}

namespace {

// Building a pattern generator takes milliseconds, so each skeleton's formatter is made once.
const icu::SimpleDateFormat *formatterFor(const QString &skeleton)
{
    static std::map<QString, std::unique_ptr<icu::SimpleDateFormat>> cache;
    auto found = cache.find(skeleton);
    if (found != cache.end())
        return found->second.get();
    // A failure below returns before anything is cached, so the next call for the same skeleton
    // tries the build again.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale("en", "US");
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString(reinterpret_cast<const UChar *>(skeleton.utf16()), int32_t(skeleton.size())), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
        return nullptr;
    // The record's wall-clock fields are shown as they are: they are read as UTC and formatted
    // in UTC.
    format->adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
    return cache.emplace(skeleton, std::move(format)).first->second.get();
}

} // namespace

QString formatSkeleton(const QDateTime &dateTime, const QString &skeleton)
{
    const icu::SimpleDateFormat *format = formatterFor(skeleton);
    if (!dateTime.isValid() || !format)
        return {};
    // Rebuilds the same clock fields as UTC so the GMT formatter prints them unchanged; 15:05 in
    // any zone prints as 3:05 PM.
    const QDateTime wall(dateTime.date(), dateTime.time(), Qt::UTC);
    icu::UnicodeString out;
    format->format(UDate(double(wall.toMSecsSinceEpoch())), out);
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

QString shortDate(const Timestamp &date)
{
    return formatSkeleton(date.dateTime(), QStringLiteral("MMMd"));
}

QString longDate(const Timestamp &date)
{
    // Two cached formatters, one for the day and one for the time, joined by a single space.
    return formatSkeleton(date.dateTime(), QStringLiteral("yMMMd")) + QLatin1Char(' ') +
           formatSkeleton(date.dateTime(), QStringLiteral("jm"));
}

QString dueDayText(const QDate &due, const QDate &today)
{
    // With today in 2026 and the due day 2027-03-06, the second skeleton applies and gives "Fri,
    // Mar 6, 2027".
    const QString skeleton = due.year() == today.year() ? QStringLiteral("MMMEd") : QStringLiteral("yMMMEd");
    return formatSkeleton(QDateTime(due, QTime(12, 0), Qt::UTC), skeleton);
}

} // namespace morvell
