#include "timestamp.h"

#include "core/errors.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cstdlib>
#include <optional>

namespace morvell {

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

QString Timestamp::toIso8601() const
{
    if (!m_dt.isValid())
        throw Failure(QStringLiteral("Invalid date-time: it has no ISO 8601 form"));
    const QDate d = m_dt.date();
    const QTime t = m_dt.time();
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
    if (isUtc())
        text += QLatin1Char('Z');
    if (m_senderOffset) {
        const int minutes = std::abs(*m_senderOffset) / 60;
        text += QStringLiteral("[%1%2:%3]")
                    .arg(*m_senderOffset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                    .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                    .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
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

// The form every stored row has, "yyyy-MM-ddTHH:mm:ss.zzz" with an optional "Z", read without
// the general pattern: lists read thousands of them.
std::optional<Timestamp> parseStoredForm(const QString &text)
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
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime dt(date, time, n == 24 ? Qt::UTC : Qt::LocalTime);
    if (!dt.isValid())
        return std::nullopt;
    return Timestamp(dt);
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
    if (const std::optional<int> offset = senderOffsetSuffix(text, instant))
        return parseInstant(instant).withSenderOffset(*offset);
    return parseInstant(text);
}

Timestamp Timestamp::parseInstant(const QString &text)
{
    if (const std::optional<Timestamp> stored = parseStoredForm(text))
        return *stored;
    static const QRegularExpression re(QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"                       // date
                                                      R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)" // time
                                                      R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));           // zone
    const auto m = re.match(text);
    if (!m.hasMatch())
        throw Failure(QStringLiteral("Invalid date format: ") + text);

    auto field = [&](int i) { return m.captured(i).isEmpty() ? 0 : m.captured(i).toInt(); };
    const QDate date(field(1), field(2), field(3));
    const int hour = field(4), minute = field(5), second = field(6);
    // Six digits of fraction at most: further digits are below a microsecond.
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const int micros = fraction.toInt();
    const QTime time(hour, minute, second, micros / 1000);
    if (!date.isValid() || !time.isValid())
        throw Failure(QStringLiteral("Invalid date format: ") + text);

    const bool hasZone = !m.captured(8).isEmpty();
    if (!hasZone) {
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid())
            throw Failure(QStringLiteral("Invalid date format: ") + text);
        return Timestamp(local, micros % 1000);
    }
    QDateTime utc(date, time, Qt::UTC);
    if (!m.captured(9).isEmpty()) {
        const int offsetMinutes = field(10) * 60 + field(11);
        utc = utc.addSecs((m.captured(9) == QLatin1String("-") ? 1 : -1) * offsetMinutes * 60);
        if (!utc.isValid())
            throw Failure(QStringLiteral("Invalid date format: ") + text);
    }
    return Timestamp(utc, micros % 1000);
}

} // namespace morvell
