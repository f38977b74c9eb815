#include "timestamp.h"

#include "core/errors.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cstdlib>
#include <optional>

namespace morvell {

namespace {

// A wall-clock time read in the current zone. One the clocks skipped (the hour a daylight-saving
// change jumps over) is read with the offset in force before the jump, so it lands as far past
// the jump as it was into the gap, instead of being no time at all.
QDateTime localWallClock(const QDate &date, const QTime &time)
{
    const QDateTime local(date, time, Qt::LocalTime);
    if (local.isValid() || !date.isValid() || !time.isValid())
        return local;
    const QDateTime asUtc(date, time, Qt::UTC);
    const int before = asUtc.addDays(-1).toLocalTime().offsetFromUtc();
    return asUtc.addSecs(-before).toLocalTime();
}

// "+09:00", "-04:30", "+00:00".
QString offsetText(int offsetSeconds)
{
    const int minutes = std::abs(offsetSeconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

Timestamp::Timestamp(const QDateTime &dateTime, int microsecond)
    : m_dt(dateTime.timeSpec() == Qt::LocalTime || dateTime.timeSpec() == Qt::UTC ? dateTime : dateTime.toUTC()),
      m_us(microsecond)
{
}

Timestamp Timestamp::nowLocal()
{
    return Timestamp(QDateTime::currentDateTime());
}

Timestamp Timestamp::fromMicrosecondsSinceEpoch(qint64 us, bool utc)
{
    const qint64 ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, utc ? Qt::UTC : Qt::LocalTime);
    return Timestamp(dt, int(us - ms * 1000));
}

qint64 Timestamp::microsecondsSinceEpoch() const
{
    return m_dt.toMSecsSinceEpoch() * 1000 + m_us;
}

Timestamp Timestamp::toLocal() const
{
    Timestamp t(m_dt.toLocalTime(), m_us);
    t.m_senderOffset = m_senderOffset;
    return t;
}

Timestamp Timestamp::toUtc() const
{
    Timestamp t(m_dt.toUTC(), m_us);
    t.m_senderOffset = m_senderOffset;
    return t;
}

Timestamp Timestamp::withSenderOffset(int offsetSeconds) const
{
    Timestamp t = *this;
    // Whole minutes, as a Date header writes them; a day or more is no clock's offset.
    const int minutes = offsetSeconds / 60;
    t.m_senderOffset = std::abs(minutes) < 24 * 60 ? std::optional<int>(minutes * 60) : std::nullopt;
    return t;
}

QDate Timestamp::senderDate() const
{
    if (!m_senderOffset || !m_dt.isValid())
        return {};
    return m_dt.toUTC().addSecs(*m_senderOffset).date();
}

QString Timestamp::wallClockText(const QDateTime &wall) const
{
    if (!wall.isValid())
        throw Failure(QStringLiteral("Invalid date-time: it has no ISO 8601 form"));
    const QDate d = wall.date();
    const QTime t = wall.time();
    const int year = d.year();
    QString text = year >= 0 ? QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'))
                             : QStringLiteral("-%1").arg(-year, 6, 10, QLatin1Char('0'));
    text += QStringLiteral("-%1-%2T%3:%4:%5.%6")
                .arg(d.month(), 2, 10, QLatin1Char('0'))
                .arg(d.day(), 2, 10, QLatin1Char('0'))
                .arg(t.hour(), 2, 10, QLatin1Char('0'))
                .arg(t.minute(), 2, 10, QLatin1Char('0'))
                .arg(t.second(), 2, 10, QLatin1Char('0'))
                .arg(t.msec(), 3, 10, QLatin1Char('0'));
    if (m_us != 0)
        text += QStringLiteral("%1").arg(m_us, 3, 10, QLatin1Char('0'));
    return text;
}

QString Timestamp::toIso8601() const
{
    if (m_senderOffset && !isUtc()) {
        // The sender's own clock: the text names the instant and the sender's day in any zone.
        return wallClockText(m_dt.toUTC().addSecs(*m_senderOffset)) + QLatin1Char('[') + offsetText(*m_senderOffset) +
               QLatin1Char(']');
    }
    QString text = wallClockText(m_dt);
    if (isUtc())
        text += QLatin1Char('Z');
    if (m_senderOffset)
        text += QLatin1Char('[') + offsetText(*m_senderOffset) + QLatin1Char(']');
    return text;
}

QString Timestamp::toRfc3339() const
{
    if (m_senderOffset)
        return wallClockText(m_dt.toUTC().addSecs(*m_senderOffset)) + offsetText(*m_senderOffset);
    if (isUtc())
        return wallClockText(m_dt) + offsetText(0);
    return wallClockText(m_dt) + offsetText(m_dt.offsetFromUtc());
}

namespace {

// Digits at text[from, from + n); -1 when any is not one.
int digitsAt(const QString &text, qsizetype from, int n)
{
    int value = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// What an ISO 8601 text names: a wall-clock date and time, and the zone it is read in.
struct Fields {
    QDate date;
    QTime time;
    int micros = 0; // 0..999 below the time's millisecond
    enum class Zone { none, utc } zone = Zone::none;
};

// The form every stored row has, "yyyy-MM-ddTHH:mm:ss.zzz" with an optional "Z", read without
// the general pattern: lists read thousands of them.
std::optional<Fields> storedFormFields(const QString &text)
{
    const qsizetype n = text.size();
    if (n != 23 && !(n == 24 && text.at(23) == u'Z'))
        return std::nullopt;
    if (text.at(4) != u'-' || text.at(7) != u'-' || text.at(10) != u'T' || text.at(13) != u':' || text.at(16) != u':' ||
        text.at(19) != u'.')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    const int ms = digitsAt(text, 20, 3);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || ms < 0)
        return std::nullopt;
    Fields f{QDate(year, month, day), QTime(hour, minute, second, ms), 0,
             n == 24 ? Fields::Zone::utc : Fields::Zone::none};
    if (!f.date.isValid() || !f.time.isValid())
        return std::nullopt;
    return f;
}

// Any ISO 8601 form the stored rows and the mail sources use; an offset gives the UTC fields of
// the same instant. Throws Failure on anything else.
Fields isoFields(const QString &text)
{
    if (const std::optional<Fields> stored = storedFormFields(text))
        return *stored;
    static const QRegularExpression re(QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"                       // date
                                                      R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)" // time
                                                      R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));           // zone
    const auto m = re.match(text);
    if (!m.hasMatch())
        throw Failure(QStringLiteral("Invalid date format: ") + text);

    auto field = [&](int i) { return m.captured(i).isEmpty() ? 0 : m.captured(i).toInt(); };
    const QDate date(field(1), field(2), field(3));
    // Six digits of fraction at most: further digits are below a microsecond.
    const int micros = (m.captured(7) + QStringLiteral("000000")).left(6).toInt();
    const QTime time(field(4), field(5), field(6), micros / 1000);
    if (!date.isValid() || !time.isValid())
        throw Failure(QStringLiteral("Invalid date format: ") + text);
    if (m.captured(8).isEmpty())
        return {date, time, micros % 1000, Fields::Zone::none};
    QDateTime utc(date, time, Qt::UTC);
    if (!m.captured(9).isEmpty()) {
        const int offsetMinutes = field(10) * 60 + field(11);
        utc = utc.addSecs((m.captured(9) == QLatin1String("-") ? 1 : -1) * offsetMinutes * 60);
        if (!utc.isValid())
            throw Failure(QStringLiteral("Invalid date format: ") + text);
    }
    return {utc.date(), utc.time(), micros % 1000, Fields::Zone::utc};
}

// The "[+HH:MM]" sender offset at the end of `text`, in seconds; the text before it is `rest`.
std::optional<int> senderOffsetSuffix(const QString &text, QString &rest)
{
    const qsizetype n = text.size();
    if (n < 8 || text.at(n - 1) != u']' || text.at(n - 8) != u'[' || text.at(n - 4) != u':')
        return std::nullopt;
    const QChar sign = text.at(n - 7);
    const int hours = digitsAt(text, n - 6, 2), minutes = digitsAt(text, n - 3, 2);
    if ((sign != u'+' && sign != u'-') || hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        throw Failure(QStringLiteral("Invalid date format: ") + text);
    rest = text.left(n - 8);
    return (sign == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

} // namespace

Timestamp Timestamp::parse(const QString &text)
{
    QString instant;
    const std::optional<int> offset = senderOffsetSuffix(text, instant);
    const Fields f = isoFields(offset ? instant : text);
    if (f.zone == Fields::Zone::utc) {
        const Timestamp utc(QDateTime(f.date, f.time, Qt::UTC), f.micros);
        return offset ? utc.withSenderOffset(*offset) : utc;
    }
    if (offset) {
        // The sender's clock at that offset: the same instant whatever zone reads it, shown in
        // local time as the other rows are.
        const QDateTime instantUtc = QDateTime(f.date, f.time, Qt::UTC).addSecs(-*offset);
        if (!instantUtc.isValid())
            throw Failure(QStringLiteral("Invalid date format: ") + text);
        return Timestamp(instantUtc.toLocalTime(), f.micros).withSenderOffset(*offset);
    }
    const QDateTime local = localWallClock(f.date, f.time);
    if (!local.isValid())
        throw Failure(QStringLiteral("Invalid date format: ") + text);
    return Timestamp(local, f.micros);
}

} // namespace morvell
