/*
 * Maps each provider to the fixed name used in stored data, and maps a name back to its provider.
 */
#include "mail_provider.h"

namespace morvell {

QString providerName(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail:
        return QStringLiteral("gmail");
    case MailProvider::zoho:
        return QStringLiteral("zoho");
    case MailProvider::gmailApi:
        return QStringLiteral("gmailApi");
    case MailProvider::outlook:
        return QStringLiteral("outlook");
    }
    // Each enumerator returns above, so only a value outside the enum could reach this line.
    Q_UNREACHABLE();
}

QString providerDebugText(MailProvider provider)
{
    return QStringLiteral("MailProvider.") + providerName(provider);
}

std::optional<MailProvider> providerFromName(const QString &name)
{
    // Searches in kAllMailProviders order; an unknown or differently cased name gives nullopt.
    for (MailProvider p : kAllMailProviders)
        if (providerName(p) == name)
            return p;
    return std::nullopt;
}

} // namespace morvell
