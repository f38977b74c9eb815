/*
 * Builds and reads pieces of IMAP wire syntax. It compacts numbers into sequence sets, writes the
 * SINCE criterion of a window search, and parses INTERNALDATE text into a QDateTime at its offset.
 * It also assembles a command line, where a non-ASCII string becomes a synchronising literal that
 * splits the line into pieces sent one at a time. Month names come from one English table, so
 * searches and dates read the same whatever the locale.
 */
#include "imap_syntax.h"

#include "core/errors.h"

#include <algorithm>
#include <array>

namespace morvell::imap {

QString sequenceSet(QList<quint32> numbers)
{
    // Sorting and dropping duplicates lets runs be found by neighbours alone: {9,3,1,2,3,5} gives
    // "1:3,5,9". An empty list gives an empty string.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QString set;
    for (qsizetype i = 0; i < numbers.size();) {
        qsizetype end = i;
        while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1)
            ++end;
        if (!set.isEmpty())
            set += QLatin1Char(',');
        set += QString::number(numbers[i]);
        if (end > i)
            set += QLatin1Char(':') + QString::number(numbers[end]);
        i = end + 1;
    }
    return set;
}

namespace {
// English month names whatever the user's locale is.
constexpr std::array<const char *, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

QString sinceCriteria(const QDateTime &now, int windowDays)
{
    // Whole 24-hour days come off the local time before the date is taken. From 3 Mar 2026 10:00
    // with 28 days, that is 3 Feb 2026, giving "SINCE 3-Feb-2026".
    const QDate date = now.toLocalTime().addSecs(-qint64(windowDays) * 24 * 3600).date();
    return QStringLiteral("SINCE %1-%2-%3")
        .arg(date.day())
        .arg(QLatin1String(kMonths[date.month() - 1]))
        .arg(date.year());
}

std::optional<QDateTime> internalDate(const QByteArray &text)
{
    // Trimming absorbs the space a one-digit day may lead with, so exactly three space-separated
    // parts remain.
    const QList<QByteArray> parts = text.trimmed().split(' ');
    if (parts.size() != 3)
        return std::nullopt;
    const QList<QByteArray> day = parts[0].split('-');
    const QList<QByteArray> time = parts[1].split(':');
    const QByteArray &zone = parts[2];
    if (day.size() != 3 || time.size() != 3 || zone.size() != 5 || (zone[0] != '+' && zone[0] != '-'))
        return std::nullopt;
    const auto month = std::find_if(kMonths.begin(), kMonths.end(),
                                    [&](const char *name) { return day[1].compare(name, Qt::CaseInsensitive) == 0; });
    bool ok[6] = {};
    // An unknown month gives index 13 and an invalid date here, but the check below rejects it
    // through `month == kMonths.end()` first.
    const QDate date(day[2].toInt(&ok[0]), int(month - kMonths.begin()) + 1, day[0].toInt(&ok[1]));
    const QTime clock(time[0].toInt(&ok[2]), time[1].toInt(&ok[3]), time[2].toInt(&ok[4]));
    const int hhmm = zone.mid(1).toInt(&ok[5]);
    if (month == kMonths.end() || !std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) ||
        !date.isValid() || !clock.isValid() || hhmm % 100 > 59)
        return std::nullopt;
    // "-0700" reads as hhmm 700, giving -(7×3600 + 0×60) = -25200 seconds. Minutes above 59, as in
    // "+0160", were rejected above.
    const int offset = (zone[0] == '-' ? -1 : 1) * ((hhmm / 100) * 3600 + (hhmm % 100) * 60);
    const QDateTime at(date, clock, Qt::OffsetFromUTC, offset);
    return at.isValid() ? std::optional<QDateTime>(at) : std::nullopt;
}

Command &Command::atom(const QByteArray &atom)
{
    // The atom joins the last piece, so after a literal it travels in the piece sent after the
    // server's "+".
    m_pieces.last() += ' ' + atom;
    return *this;
}

Command &Command::string(const QString &value, const QString &what)
{
    for (const QChar c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            throw Failure(what + QStringLiteral(" contains a line break or NUL character, which IMAP cannot send"));
    }
    const QByteArray bytes = value.toUtf8();
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii) {
        // Only quotes and backslashes need escaping in a quoted string: a"b becomes "a\"b".
        QByteArray quoted = " \"";
        for (const char c : bytes) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        m_pieces.last() += quoted + '"';
    } else {
        // The byte count, not the character count, ends the current piece. The raw bytes start a
        // new piece, which later atoms then extend.
        m_pieces.last() += " {" + QByteArray::number(bytes.size()) + '}';
        m_pieces.append(bytes);
    }
    return *this;
}

QByteArray Command::verb() const
{
    const QByteArray &first = m_pieces.first();
    const qsizetype space = first.indexOf(' ');
    return space < 0 ? first : first.left(space);
}

} // namespace morvell::imap
