#pragma once

#include "email_source.h"
#include "net/http.h"
#include "oauth/oauth_config.h"

namespace morvell {

// What the two REST sources share: the sign-in (silent refresh first, the browser as the
// fallback) and the access token, which lives in memory only.
class OAuthSourceBase : public EmailSource {
public:
    OAuthSourceBase(std::shared_ptr<Account> account, OAuthProvider provider, Sleeper sleeper, QString logTag,
                    QString notConfigured);

    QCoro::Task<> connect(bool interactive = true) override;

protected:
    // Reads the provider's profile and writes the address into the account.
    virtual QCoro::Task<> loadProfile() = 0;
    QCoro::Task<> silentRefresh();
    void log(const QString &line) const;

    OAuthProvider m_provider;
    Sleeper m_sleep;
    QString m_accessToken;

private:
    QString m_logTag;
    QString m_notConfigured;
};

} // namespace morvell
