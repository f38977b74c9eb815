#include "normalize.h"

#include <QRegularExpression>

namespace morvell::normalize {

QString messageId(const Account &account, const QString &providerKey)
{
    return account.email + QLatin1Char(':') + providerKey;
}

QString htmlToText(const QString &html)
{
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
    return sender.trimmed().isEmpty() ? kUnknownSender : capHeader(sender);
}

QString subjectOrFallback(const QString &subject)
{
    return subject.trimmed().isEmpty() ? kNoSubject : capHeader(subject);
}

} // namespace morvell::normalize
