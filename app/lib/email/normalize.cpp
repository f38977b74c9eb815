/*
 * Turns provider data into the fields stored for a message. It keys ids by the account's address,
 * flattens HTML to one line of text, and caps bodies and headers without splitting a surrogate
 * pair. It also puts fallbacks in for blank senders and subjects, unwraps Message-IDs and reads
 * the zone offset of a Date header.
 */
#include "normalize.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>

namespace morvell::normalize {

QString messageId(const Account &account, const QString &providerKey)
{
    return account.email + QLatin1Char(':') + providerKey;
}

QString htmlToText(const QString &html)
{
    // Tags become spaces so words on either side stay apart. Whitespace runs then collapse to one
    // space. Entities are left as written.
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString text = html;
    text.replace(tags, QStringLiteral(" "));
    text.replace(space, QStringLiteral(" "));
    return text.trimmed();
}

namespace {
QString capped(const QString &text, qsizetype cap)
{
    if (text.size() <= cap)
        return text;
    qsizetype cut = cap;
    // A cut between a high and a low surrogate would leave half a character, so the cut moves back
    // one unit and the result is cap − 1 long.
    if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut);
}
} // namespace

QString capBody(const QString &body)
{
    return capped(body, kBodyCap);
}

QString capHeader(const QString &text)
{
    return capped(text, kHeaderCap);
}

QString senderOrFallback(const QString &sender)
{
    // Whitespace-only counts as blank. Otherwise the text is capped but keeps its own spacing.
    return sender.trimmed().isEmpty() ? kUnknownSender : capHeader(sender);
}

QString subjectOrFallback(const QString &subject)
{
    return subject.trimmed().isEmpty() ? kNoSubject : capHeader(subject);
}

QString internetMessageId(const QString &header)
{
    QString id = header.trimmed();
    // Brackets go only as a pair: "<abc@x>" gives "abc@x". "<>" leaves nothing and returns a null
    // string.
    if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
        id = id.mid(1, id.size() - 2).trimmed();
    return id.isEmpty() ? QString() : capHeader(id);
}

std::optional<int> dateHeaderOffset(const QString &dateHeader)
{
    // Qt reads the header's date but not a trailing comment such as "(JST)".
    static const QRegularExpression comment(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    // The zone names RFC 5322 still reads (obsolete syntax), which Qt does not.
    static const QRegularExpression named(QStringLiteral("\\s(UT|GMT|[ECMP][SD]T)$"));
    static const QHash<QString, QString> numeric{
        {QStringLiteral("UT"), QStringLiteral("+0000")},  {QStringLiteral("GMT"), QStringLiteral("+0000")},
        {QStringLiteral("EST"), QStringLiteral("-0500")}, {QStringLiteral("EDT"), QStringLiteral("-0400")},
        {QStringLiteral("CST"), QStringLiteral("-0600")}, {QStringLiteral("CDT"), QStringLiteral("-0500")},
        {QStringLiteral("MST"), QStringLiteral("-0700")}, {QStringLiteral("MDT"), QStringLiteral("-0600")},
        {QStringLiteral("PST"), QStringLiteral("-0800")}, {QStringLiteral("PDT"), QStringLiteral("-0700")}};
    QString text = dateHeader.trimmed();
    text.remove(comment);
    // "Tue, 3 Feb 2026 10:00:00 EST" becomes "… 10:00:00 -0500" for Qt to parse.
    if (const QRegularExpressionMatch zone = named.match(text); zone.hasMatch())
        text = text.left(zone.capturedStart(1)) + numeric.value(zone.captured(1));
    // RFC 5322 writes -0000 for an unknown local zone, so no offset is reported rather than UTC.
    if (text.endsWith(QLatin1String("-0000")))
        return std::nullopt;
    const QDateTime sent = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!sent.isValid())
        return std::nullopt;
    // The offset is in seconds east of UTC: -0500 gives -18000.
    return sent.offsetFromUtc();
}

} // namespace morvell::normalize
