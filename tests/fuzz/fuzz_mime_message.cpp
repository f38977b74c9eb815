// A fetched message (any bytes) through MIME decoding to its record and its stored form.
#include "email/imap/imap_message.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const morvell::Account account(morvell::MailProvider::gmail, QStringLiteral("me@example.com"));
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    const morvell::EmailMessage message = morvell::imapEmailMessage(account, raw, QStringLiteral("1"));
    message.toMap();
    return 0;
}
