#include "prompt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace morvell {

namespace {
const QString kIsTask = QStringLiteral("is_task");
const QString kTextKeys[] = {QStringLiteral("description"), QStringLiteral("project_name"), QStringLiteral("assignee"),
                             QStringLiteral("assigner"), QStringLiteral("due_date")};

QString instruction()
{
    return QStringLiteral(
        "Extract the task assignment from the email as a JSON object with keys: is_task, description, "
        "project_name, assignee, assigner, due_date. Use null for any field not present.");
}

// A number written with a fraction or an exponent is written as a plain decimal with a fractional
// part (1e5 gives 100000.0, 1e-4 gives 0.0001). One beyond the range of a double keeps the form
// the model wrote.
QString decimalText(const QString &token)
{
    const double value = token.toDouble();
    if (!std::isfinite(value))
        return token;
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// An integer keeps all its digits, also beyond 64 bits.
QString integerText(const QString &token)
{
    bool ok = false;
    const qlonglong value = token.toLongLong(&ok);
    return ok ? QString::number(value) : token;
}

// Qt's JSON reader stores 15.0 like 15 and an integer beyond 64 bits as a double, but the text
// form depends on how the number was written. So before decoding, every number becomes a string
// that starts with this marker (a NUL can only reach a decoded string through an escape).
const QString kNumberMarker = QChar(0) + QStringLiteral("number:");

QByteArray markNumbers(const QByteArray &json)
{
    static const QRegularExpression number(QStringLiteral("-?(?:0|[1-9][0-9]*)(?:\\.[0-9]+)?(?:[eE][+-]?[0-9]+)?"));
    QByteArray out;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < json.size())
                out += json.at(++i);
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype end = i;
            while (end < json.size() && QByteArrayView("+-.eE0123456789").contains(json.at(end)))
                ++end;
            const QByteArray token = json.mid(i, end - i);
            const auto m = number.match(QString::fromLatin1(token), 0, QRegularExpression::NormalMatch,
                                        QRegularExpression::AnchorAtOffsetMatchOption);
            // A malformed number is left as it is, so decoding still fails on it.
            if (m.hasMatch() && m.capturedLength() == token.size()) {
                out += "\"\\u0000number:" + token + '"';
                i = end - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The text form of a number token as the model wrote it.
QString numberText(const QString &token)
{
    const bool decimal =
        token.contains(QLatin1Char('.')) || token.contains(QLatin1Char('e')) || token.contains(QLatin1Char('E'));
    return decimal ? decimalText(token) : integerText(token);
}

QString textForm(const QVariant &value);

QString listText(const QVariantList &items)
{
    QStringList parts;
    for (const QVariant &item : items)
        parts << (item.isNull() ? QStringLiteral("null") : textForm(item));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// QJsonValue::toVariant keeps integers (qlonglong) and numbers with a fraction or an exponent
// (double) apart, which the text form depends on.
QString textForm(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        return decimalText(QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
    case QMetaType::QVariantList:
        return listText(value.toList());
    case QMetaType::QString:
        if (value.toString().startsWith(kNumberMarker))
            return numberText(value.toString().mid(kNumberMarker.size()));
        return value.toString();
    default:
        return value.toString();
    }
}
} // namespace

QString formatDateContext(const QDate &date)
{
    // An invalid date has no weekday to name.
    if (!date.isValid())
        return QString();
    static const char *const weekdays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                           "Friday", "Saturday", "Sunday"};
    return QLatin1String(weekdays[date.dayOfWeek() - 1]) + QStringLiteral(", %1-%2-%3")
                                                               .arg(date.year(), 4, 10, QLatin1Char('0'))
                                                               .arg(date.month(), 2, 10, QLatin1Char('0'))
                                                               .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString formatDateContext(const Timestamp &date)
{
    return formatDateContext(date.dateTime().date());
}

QString userPrompt(const QString &emailText)
{
    return instruction() + QStringLiteral("\n\nEmail:\n") + emailText;
}

ChatPrompt qwenChatPromptParts(const QString &emailText, const QDate &today)
{
    ChatPrompt prompt;
    prompt.head = QStringLiteral("<|im_start|>system\nYou are a helpful assistant. Today is ") +
                  formatDateContext(today) +
                  QStringLiteral(". Resolve relative dates (e.g. \"Friday\", \"tomorrow\", \"next week\") against this "
                                 "date.<|im_end|>\n<|im_start|>user\n") +
                  userPrompt(QString());
    prompt.emailText = emailText;
    prompt.tail = QStringLiteral("<|im_end|>\n<|im_start|>assistant\n");
    return prompt;
}

QString qwenChatPrompt(const QString &emailText)
{
    return qwenChatPrompt(emailText, QDate::currentDate());
}

QString qwenChatPrompt(const QString &emailText, const QDate &today)
{
    return qwenChatPromptParts(emailText, today).text();
}

RecordMap parseExtraction(const QString &answerText)
{
    const RecordMap fallback{{kIsTask, false}};
    // A negated class also spans line feeds, so an object written over several lines matches.
    static const QRegularExpression firstObject(QStringLiteral("\\{[^{}]*\\}"));
    const QRegularExpressionMatch match = firstObject.match(answerText);
    if (!match.hasMatch())
        return fallback;

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(markNumbers(match.captured(0).toUtf8()), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return fallback;
    const QJsonObject object = doc.object();

    RecordMap result;
    const QJsonValue isTask = object.value(kIsTask);
    result.insert(kIsTask, isTask.isBool() && isTask.toBool());
    // The marked numbers are strings now; a marked "is_task" was a number, so false either way.
    for (const QString &key : kTextKeys) {
        const QJsonValue value = object.value(key);
        result.insert(key, value.isNull() || value.isUndefined() ? QVariant() : QVariant(textForm(value.toVariant())));
    }
    return result;
}

} // namespace morvell
