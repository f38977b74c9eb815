/*
 * Holds the OAuth sign-in shared by the REST mail sources. connect first tries a silent refresh of
 * the account's stored refresh token. If that fails and the user may be asked, it opens the
 * browser loopback sign-in. Both paths finish with the subclass's loadProfile. The access token
 * lives only in the member, while each token answer also rewrites the account's refresh token.
 */
#include "http_oauth_source.h"

#include "core/errors.h"
#include "core/log.h"
#include "oauth/oauth_loopback.h"

namespace morvell {

OAuthSourceBase::OAuthSourceBase(std::shared_ptr<Account> account, OAuthProvider provider, Sleeper sleeper,
                                 QString logTag, QString notConfigured)
    : EmailSource(std::move(account)), m_provider(std::move(provider)), m_sleep(std::move(sleeper)),
      m_logTag(std::move(logTag)), m_notConfigured(std::move(notConfigured))
{
}

QCoro::Task<> OAuthSourceBase::connect(bool interactive)
{
    if (!account()->refreshToken.isEmpty()) {
        bool stale = false;
        try {
            co_await silentRefresh();
            co_await loadProfile();
        } catch (const StaleTokenException &) {
            // Only a stale token is caught; any other failure of the refresh or the profile read
            // ends connect at once.
            if (!interactive)
                throw;
            stale = true;
        }
        if (!stale)
            co_return;
        log(QStringLiteral("stored token dead \u2014 falling back to sign-in."));
        // The dead token is cleared before the browser sign-in, so a failed or abandoned sign-in
        // does not leave it to be retried silently.
        account()->refreshToken = QString();
    } else if (!interactive) {
        throw StaleTokenException(QStringLiteral("no session to restore silently"));
    }
    if (!m_provider.configured)
        throw Failure(m_notConfigured);
    const OAuthToken token = co_await runLoopbackOAuth(LoopbackSignIn::forProvider(m_provider));
    m_accessToken = token.accessToken;
    account()->refreshToken = token.refreshToken;
    co_await loadProfile();
}

QCoro::Task<> OAuthSourceBase::silentRefresh()
{
    const QString stored = account()->refreshToken;
    if (stored.isEmpty())
        throw StaleTokenException(QStringLiteral("no stored refresh token"));
    const OAuthToken token = co_await refreshAccessToken(m_provider.clientId, m_provider.clientSecret, m_provider.tag,
                                                         stored, m_provider.tokenUrl);
    m_accessToken = token.accessToken;
    // The refresh answer's refresh token replaces the stored one.
    account()->refreshToken = token.refreshToken;
}

void OAuthSourceBase::log(const QString &line) const
{
    logLine(QLatin1Char('[') + m_logTag + QStringLiteral("] ") + line);
}

} // namespace morvell
