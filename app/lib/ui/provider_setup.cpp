#include "provider_setup.h"

#include "oauth/oauth_config.h"

namespace morvell {

bool ProviderSetup::gmailConfigured() const
{
    return kGmailConfigured;
}

bool ProviderSetup::outlookConfigured() const
{
    return kOutlookConfigured;
}

} // namespace morvell
