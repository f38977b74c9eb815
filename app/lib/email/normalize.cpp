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

QString capBody(const QString &body)
{
    if (body.size() <= kBodyCap)
        return body;
    qsizetype cut = kBodyCap;
    if (body.at(cut - 1).isHighSurrogate() && body.at(cut).isLowSurrogate())
        --cut;
    return body.left(cut);
}

QString senderOrFallback(const QString &sender)
{
    return sender.trimmed().isEmpty() ? kUnknownSender : sender;
}

QString subjectOrFallback(const QString &subject)
{
    return subject.trimmed().isEmpty() ? kNoSubject : subject;
}

} // namespace morvell::normalize
