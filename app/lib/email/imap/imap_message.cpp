#include "imap_message.h"

#include "email/normalize.h"
#include "imap_mime.h"

#include <QRegularExpression>

namespace morvell {

namespace {
QString senderOf(const mime::DecodedMessage &message)
{
    if (!message.fromAddress.isEmpty()) {
        if (message.fromName.isEmpty())
            return normalize::capHeader(message.fromAddress);
        return normalize::capHeader(message.fromName + QStringLiteral(" <") + message.fromAddress + QLatin1Char('>'));
    }
    // A From header GMime could not read as a mailbox may still hold an address.
    static const QRegularExpression address(QStringLiteral("[^\\s<>\"(),;:@]+@[^\\s<>\"(),;:@]+"));
    const auto match = address.match(message.rawFrom);
    return normalize::senderOrFallback(match.hasMatch() ? match.captured() : QString());
}

QString bodyOf(const mime::DecodedMessage &message)
{
    QString body;
    if (message.plainText)
        body = *message.plainText;
    else if (message.htmlText)
        body = normalize::htmlToText(*message.htmlText);
    else if (message.contentText)
        body = *message.contentText;
    return normalize::capBody(body.trimmed());
}
} // namespace

EmailMessage imapEmailMessage(const Account &account, const QByteArray &raw, const QString &key,
                              const std::optional<QDateTime> &received)
{
    const mime::DecodedMessage decoded = mime::decodeMessage(raw);
    EmailMessage message;
    message.id = normalize::messageId(account, key);
    message.account = account.label();
    message.sender = senderOf(decoded);
    // An empty Subject stays empty here; only a missing one gets the fallback.
    message.subject = decoded.subject ? normalize::capHeader(*decoded.subject) : normalize::kNoSubject;
    message.body = bodyOf(decoded);
    message.html = QString();
    if (decoded.date && decoded.date->isValid()) {
        // Stored as local time, as the lists show it; the sender's offset rides along.
        message.date = Timestamp(decoded.date->toLocalTime());
        // Qt keeps an offset of 0 as UTC.
        if (decoded.date->timeSpec() != Qt::LocalTime)
            message.date = message.date.withSenderOffset(decoded.date->offsetFromUtc());
    } else if (received && received->isValid()) {
        // The time of each fetch would make it another message every time it comes again.
        message.date = Timestamp(received->toLocalTime());
    } else {
        message.date = Timestamp::nowLocal();
    }
    message.messageId = normalize::internetMessageId(decoded.messageId);
    message.label = QStringLiteral("INBOX");
    message.extracted = false;
    return message;
}

} // namespace morvell
