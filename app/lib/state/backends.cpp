/*
 * Builds the extractor and the mail source for an account; a source factory set through
 * setSourceFactory replaces the switch on provider for every later call.
 */
#include "backends.h"

#include "email/gmail_api_source.h"
#include "email/imap/imap_source.h"
#include "email/outlook_source.h"
#include "extract/ondevice_extractor.h"
#include "net/http.h"

namespace morvell {

std::shared_ptr<Extractor> createExtractor()
{
    return std::make_shared<OnDeviceExtractor>();
}

static SourceFactory &sourceFactory()
{
    static SourceFactory factory;
    return factory;
}

void setSourceFactory(SourceFactory factory)
{
    sourceFactory() = std::move(factory);
}

std::shared_ptr<EmailSource> createSource(std::shared_ptr<Account> account)
{
    // An empty factory, as at start or after setting an empty one, falls through to the built-in
    // sources, where Gmail and Zoho use IMAP.
    if (sourceFactory())
        return sourceFactory()(std::move(account));
    switch (account->provider) {
    case MailProvider::gmailApi:
        return std::make_shared<GmailApiSource>(std::move(account), std::make_shared<HttpClient>());
    case MailProvider::outlook:
        return std::make_shared<OutlookSource>(std::move(account));
    case MailProvider::gmail:
    case MailProvider::zoho:
        return std::make_shared<ImapSource>(std::move(account));
    }
    Q_UNREACHABLE();
}

} // namespace morvell
