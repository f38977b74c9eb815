#include "due_date.h"

#include <QRegularExpression>
#include <QStringList>

namespace morvell {

namespace {

// 1..7 for a weekday name or its usual abbreviation, 0 for anything else.
int weekdayNumber(const QString &word)
{
    static const QStringList names = {
        QStringLiteral("monday"), QStringLiteral("tuesday"),  QStringLiteral("wednesday"), QStringLiteral("thursday"),
        QStringLiteral("friday"), QStringLiteral("saturday"), QStringLiteral("sunday")};
    static const QStringList shortNames = {QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"),
                                           QStringLiteral("thu"), QStringLiteral("fri"), QStringLiteral("sat"),
                                           QStringLiteral("sun")};
    static const QStringList otherNames = {QStringLiteral("tues"), QStringLiteral("thur"), QStringLiteral("thurs")};
    if (const qsizetype i = names.indexOf(word); i >= 0)
        return int(i) + 1;
    if (const qsizetype i = shortNames.indexOf(word); i >= 0)
        return int(i) + 1;
    if (word == otherNames[0])
        return 2;
    if (word == otherNames[1] || word == otherNames[2])
        return 4;
    return 0;
}

// 1..12 for a month name or its three-letter (or "sept") abbreviation, 0 for anything else.
int monthNumber(const QString &word)
{
    static const QStringList names = {
        QStringLiteral("january"), QStringLiteral("february"), QStringLiteral("march"),
        QStringLiteral("april"),   QStringLiteral("may"),      QStringLiteral("june"),
        QStringLiteral("july"),    QStringLiteral("august"),   QStringLiteral("september"),
        QStringLiteral("october"), QStringLiteral("november"), QStringLiteral("december")};
    for (int i = 0; i < names.size(); ++i) {
        if (word == names[i] || (word.size() >= 3 && names[i].startsWith(word)))
            return i + 1;
    }
    return 0;
}

int countWord(const QString &word)
{
    static const QStringList words = {QStringLiteral("one"),   QStringLiteral("two"),    QStringLiteral("three"),
                                      QStringLiteral("four"),  QStringLiteral("five"),   QStringLiteral("six"),
                                      QStringLiteral("seven"), QStringLiteral("eight"),  QStringLiteral("nine"),
                                      QStringLiteral("ten"),   QStringLiteral("eleven"), QStringLiteral("twelve")};
    if (word == QLatin1String("a") || word == QLatin1String("an"))
        return 1;
    bool ok = false;
    const int n = word.toInt(&ok);
    if (ok)
        return n;
    const qsizetype i = words.indexOf(word);
    return i >= 0 ? int(i) + 1 : 0;
}

QDate mondayOf(const QDate &day)
{
    return day.addDays(1 - day.dayOfWeek());
}

// The day `month`/`day` of `year`, or of the following year once that day lies before `from`.
std::optional<QDate> nextMonthDay(int month, int day, const QDate &from)
{
    QDate date(from.year(), month, day);
    if (!date.isValid() && !(month == 2 && day == 29))
        return std::nullopt;
    if (!date.isValid() || date < from) {
        // 29 February waits for the next leap year.
        for (int year = from.year() + 1; year <= from.year() + 8; ++year) {
            date = QDate(year, month, day);
            if (date.isValid())
                return date;
        }
        return std::nullopt;
    }
    return date;
}

int fullYear(int year)
{
    return year < 100 ? 2000 + year : year;
}

// What one way of reading the text gives: nothing (the next way is tried), or its answer: a day,
// or none when the words of its kind name no day (which ends the search).
using Reading = std::optional<std::optional<QDate>>;

Reading validOrNone(const QDate &date)
{
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// "2027-03-05", "3/5", "3/5/27": they carry their own year, so they are read first.
Reading numericDate(const QString &s, const QDate &emailDate)
{
    static const QRegularExpression iso(QStringLiteral("\\b(\\d{4})-(\\d{1,2})-(\\d{1,2})\\b"));
    if (const auto m = iso.match(s); m.hasMatch())
        return validOrNone(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()));
    static const QRegularExpression slashed(QStringLiteral("\\b(\\d{1,2})/(\\d{1,2})(?:/(\\d{2}|\\d{4}))?\\b"));
    if (const auto m = slashed.match(s); m.hasMatch()) {
        const int month = m.captured(1).toInt();
        const int day = m.captured(2).toInt();
        if (m.captured(3).isEmpty())
            return nextMonthDay(month, day, emailDate);
        return validOrNone(QDate(fullYear(m.captured(3).toInt()), month, day));
    }
    return std::nullopt;
}

// The words of the text without times of day ("5pm", "17:00") and punctuation.
struct DueWords {
    QStringList words;
    QString joined; // the words between single spaces, with one before and after

    explicit DueWords(QString s)
    {
        static const QRegularExpression times(
            QStringLiteral("\\b\\d{1,2}(:\\d{2})?\\s*(am|pm|a\\.m\\.|p\\.m\\.)|\\b\\d{1,2}:\\d{2}\\b"));
        s.replace(times, QStringLiteral(" "));
        static const QRegularExpression nonWord(QStringLiteral("[^a-z0-9]+"));
        words = s.split(nonWord, Qt::SkipEmptyParts);
        joined = QLatin1Char(' ') + words.join(QLatin1Char(' ')) + QLatin1Char(' ');
    }
    bool has(const char *phrase) const
    {
        return joined.contains(QLatin1Char(' ') + QLatin1String(phrase) + QLatin1Char(' '));
    }
    bool isOnly(const char *phrase) const { return joined.trimmed() == QLatin1String(phrase); }
};

// A month name with a day ("march 5", "5th of march", "mar 5 2027").
Reading monthAndDay(const DueWords &w, const QDate &emailDate)
{
    const QStringList &words = w.words;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const int month = monthNumber(words[i]);
        // "may" alone is more often the verb than the month.
        if (!month || (words[i] == QLatin1String("may") && (i + 1 >= words.size() || !words[i + 1][0].isDigit()) &&
                       (i == 0 || !words[i - 1][0].isDigit())))
            continue;
        static const QRegularExpression ordinal(QStringLiteral("^(\\d{1,2})(st|nd|rd|th)?$"));
        static const QRegularExpression yearWord(QStringLiteral("^\\d{4}$"));
        std::optional<int> day;
        qsizetype last = i; // the last word of the date, after which a year may follow
        if (i + 1 < words.size()) {
            if (const auto m = ordinal.match(words[i + 1]); m.hasMatch()) {
                day = m.captured(1).toInt();
                last = i + 1;
            }
        }
        if (!day && i >= 1) {
            const qsizetype at = (i >= 2 && words[i - 1] == QLatin1String("of")) ? i - 2 : i - 1;
            if (const auto m = ordinal.match(words[at]); m.hasMatch())
                day = m.captured(1).toInt();
        }
        std::optional<int> year;
        if (last + 1 < words.size() && yearWord.match(words[last + 1]).hasMatch())
            year = words[last + 1].toInt();
        if (!day)
            continue;
        if (year)
            return validOrNone(QDate(*year, month, *day));
        return nextMonthDay(month, *day, emailDate);
    }
    return std::nullopt;
}

// "today", "tomorrow", "the day after tomorrow", "asap", "eod".
Reading nearDay(const DueWords &w, const QDate &emailDate)
{
    if (w.has("day after tomorrow"))
        return emailDate.addDays(2);
    if (w.has("tomorrow") || w.has("tmrw") || w.has("tmr"))
        return emailDate.addDays(1);
    if (w.has("today") || w.has("tonight") || w.has("this morning") || w.has("this afternoon") ||
        w.has("this evening") || w.has("asap") || w.isOnly("eod") || w.isOnly("end of day") || w.isOnly("cob") ||
        w.isOnly("end of the day"))
        return emailDate;
    return std::nullopt;
}

// "in 3 days", "within two weeks", "in a month".
Reading countedSpan(const DueWords &w, const QDate &emailDate)
{
    const QStringList &words = w.words;
    for (qsizetype i = 0; i + 2 < words.size(); ++i) {
        if (words[i] != QLatin1String("in") && words[i] != QLatin1String("within"))
            continue;
        const int n = countWord(words[i + 1]);
        const QString unit = words[i + 2];
        if (n <= 0 || n > 366)
            continue;
        if (unit.startsWith(QLatin1String("day")))
            return emailDate.addDays(n);
        if (unit.startsWith(QLatin1String("week")))
            return emailDate.addDays(7 * n);
        if (unit.startsWith(QLatin1String("month")))
            return emailDate.addMonths(n);
    }
    return std::nullopt;
}

// "next week", "end of the week", "next month", "end of month".
Reading weekOrMonth(const DueWords &w, const QDate &emailDate)
{
    const QDate monday = mondayOf(emailDate);
    if (w.has("end of next week"))
        return monday.addDays(7 + 4);
    if (w.has("next week"))
        return monday.addDays(7);
    if (w.has("end of the week") || w.has("end of week") || w.has("eow") || w.has("this week")) {
        const QDate friday = monday.addDays(4);
        return friday >= emailDate ? friday : friday.addDays(7);
    }
    if (w.has("end of next month")) {
        const QDate next = QDate(emailDate.year(), emailDate.month(), 1).addMonths(1);
        return next.addDays(next.daysInMonth() - 1);
    }
    if (w.has("next month"))
        return QDate(emailDate.year(), emailDate.month(), 1).addMonths(1);
    if (w.has("end of the month") || w.has("end of month") || w.has("eom") || w.has("this month"))
        return QDate(emailDate.year(), emailDate.month(), emailDate.daysInMonth());
    return std::nullopt;
}

// "friday" (the next one, or the day itself), "next friday" (the one of next week).
Reading weekday(const DueWords &w, const QDate &emailDate)
{
    const QStringList &words = w.words;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const int weekday = weekdayNumber(words[i]);
        if (!weekday)
            continue;
        if (i > 0 && words[i - 1] == QLatin1String("next"))
            return mondayOf(emailDate).addDays(7 + weekday - 1);
        return emailDate.addDays((weekday - emailDate.dayOfWeek() + 7) % 7);
    }
    return std::nullopt;
}

} // namespace

std::optional<QDate> resolveDueDate(const QString &text, const QDate &emailDate)
{
    if (!emailDate.isValid())
        return std::nullopt;
    QString s = text.toLower();
    s.replace(QChar(0x2019), QLatin1Char('\''));
    if (const Reading found = numericDate(s, emailDate))
        return *found;
    // The first way of reading the words that answers, in this order.
    const DueWords words(s);
    for (const auto read : {monthAndDay, nearDay, countedSpan, weekOrMonth, weekday}) {
        if (const Reading found = read(words, emailDate))
            return *found;
    }
    return std::nullopt;
}

QDate emailLocalDate(const Timestamp &sent, const QTimeZone &zone)
{
    if (!sent.isValid())
        return {};
    // "Tomorrow" was written on the sender's calendar, wherever the e-mail is read.
    if (sent.senderOffset())
        return sent.senderDate();
    // A local time without zone is already the sender's wall clock as we stored it.
    if (!sent.isUtc())
        return sent.dateTime().date();
    return sent.dateTime().toTimeZone(zone).date();
}

QDate resolvedDueOn(const QString &text, const Timestamp &sent)
{
    if (text.isEmpty() || !sent.isValid())
        return {};
    return resolveDueDate(text, emailLocalDate(sent)).value_or(QDate());
}

} // namespace morvell
