// A Graph message page or entry (any bytes, JSON when they decode) through toEmail to its
// stored form.
#include "email/outlook_source.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const morvell::Account account(morvell::MailProvider::outlook, QStringLiteral("me@example.com"));
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();
    const QJsonValue page = object.value(QStringLiteral("value"));
    if (page.isArray()) {
        for (const QJsonValue &entry : page.toArray())
            morvell::OutlookSource::toEmail(account, entry.toObject()).toMap();
    } else {
        morvell::OutlookSource::toEmail(account, object).toMap();
    }
    return 0;
}
