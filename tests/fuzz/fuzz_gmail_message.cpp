// A Gmail message answer (any bytes, JSON when they decode) through toEmail to its stored form.
#include "core/errors.h"
#include "email/gmail_api_source.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const morvell::Account account(morvell::MailProvider::gmailApi, QStringLiteral("me@example.com"));
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    try {
        morvell::GmailApiSource::toEmail(account, QStringLiteral("m1"), document.object(), QStringLiteral("INBOX"))
            .toMap();
    } catch (const morvell::Failure &) {
        // A body that is no base64: the source skips the message.
    }
    return 0;
}
