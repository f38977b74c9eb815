#pragma once

#include <QString>
#include <array>
#include <optional>

namespace morvell {

// Declaration order matters: a stored provider name is looked up in this order.
enum class MailProvider { gmail, zoho, gmailApi, outlook };

inline constexpr std::array<MailProvider, 4> kAllMailProviders = {MailProvider::gmail, MailProvider::zoho,
                                                                  MailProvider::gmailApi, MailProvider::outlook};

// "gmail", "zoho", "gmailApi", "outlook".
QString providerName(MailProvider provider);
// "MailProvider." + name, for diagnostics.
QString providerDebugText(MailProvider provider);
std::optional<MailProvider> providerFromName(const QString &name);

// gmail and zoho are reached over IMAP with an app password; the others through OAuth.
constexpr bool isImapProvider(MailProvider provider)
{
    return provider == MailProvider::gmail || provider == MailProvider::zoho;
}

} // namespace morvell
