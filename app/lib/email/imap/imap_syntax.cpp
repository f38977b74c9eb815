#include "imap_syntax.h"

#include "core/errors.h"

#include <algorithm>
#include <array>

namespace morvell::imap {

QString sequenceSet(QList<quint32> numbers)
{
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

QString sinceCriteria(const QDateTime &now, int windowDays)
{
    // English month names whatever the user's locale is.
    static constexpr std::array<const char *, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = now.toLocalTime().addSecs(-qint64(windowDays) * 24 * 3600).date();
    return QStringLiteral("SINCE %1-%2-%3")
        .arg(date.day())
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.year());
}

Command &Command::atom(const QByteArray &atom)
{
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
        QByteArray quoted = " \"";
        for (const char c : bytes) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        m_pieces.last() += quoted + '"';
    } else {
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
