/*
 * Combines the build's own OAuth clients, set through the MORVELL_* macros, with those the user
 * entered, and builds each provider's settings from the result. The configured checks and the
 * provider builders consult userOAuthClient at call time, so they follow the latest load or save.
 * Endpoint origins go through serviceOrigin, so a configuration key can move them to another host,
 * and a bad value throws Failure.
 */
#include "oauth_config.h"

#include "net/http.h"

namespace morvell {

bool real(const QString &value)
{
    // An id counts as usable when it is non-empty and does not begin with "PASTE_".
    return !value.isEmpty() && !value.startsWith(QLatin1String("PASTE_"));
}

QString gmailClientId()
{
    // The macro must expand to a string literal, as QStringLiteral requires.
    return QStringLiteral(MORVELL_GMAIL_CLIENT_ID);
}

QString gmailClientSecret()
{
    return QStringLiteral(MORVELL_GMAIL_CLIENT_SECRET);
}

QString outlookClientId()
{
    return QStringLiteral(MORVELL_OUTLOOK_CLIENT_ID);
}

const bool kGmailConfigured = real(gmailClientId());
const bool kOutlookConfigured = real(outlookClientId());

OAuthClientIds builtInClient(OAuthClientKind kind)
{
    // The Outlook built-in client carries no secret.
    return kind == OAuthClientKind::gmail ? OAuthClientIds{gmailClientId(), gmailClientSecret()}
                                          : OAuthClientIds{outlookClientId(), QString()};
}

bool gmailConfigured()
{
    // Usable when either the built-in id or the user's is, with the built-in one preferred.
    return real(effectiveClient(builtInClient(OAuthClientKind::gmail), userOAuthClient(OAuthClientKind::gmail)).id);
}

bool outlookConfigured()
{
    return real(effectiveClient(builtInClient(OAuthClientKind::outlook), userOAuthClient(OAuthClientKind::outlook)).id);
}

OAuthProvider gmailProvider(const OAuthClientIds &builtIn)
{
    // The `builtIn` argument, not builtInClient(), is weighed against the user's Gmail client.
    const OAuthClientIds client = effectiveClient(builtIn, userOAuthClient(OAuthClientKind::gmail));
    // The last field is false when neither client has a usable id; the id is passed on as it
    // stands.
    return OAuthProvider{
        serviceOrigin(QStringLiteral("oauth.google.authorize.host"), QStringLiteral("accounts.google.com")) +
            QStringLiteral("/o/oauth2/v2/auth"),
        serviceOrigin(QStringLiteral("oauth.google.token.host"), QStringLiteral("oauth2.googleapis.com")) +
            QStringLiteral("/token"),
        client.id,
        client.secret,
        QStringLiteral("https://www.googleapis.com/auth/gmail.readonly"),
        {{QStringLiteral("access_type"), QStringLiteral("offline")},
         {QStringLiteral("prompt"), QStringLiteral("consent")}},
        QStringLiteral("localhost"),
        8080,
        QStringLiteral("gmail"),
        real(client.id),
    };
}

OAuthProvider outlookProvider(const OAuthClientIds &builtIn)
{
    // The Outlook provider always carries an empty secret, whichever client wins.
    const OAuthClientIds client = effectiveClient(builtIn, userOAuthClient(OAuthClientKind::outlook));
    const QString login = QStringLiteral("login.microsoftonline.com");
    return OAuthProvider{
        serviceOrigin(QStringLiteral("oauth.microsoft.authorize.host"), login) +
            QStringLiteral("/common/oauth2/v2.0/authorize"),
        serviceOrigin(QStringLiteral("oauth.microsoft.token.host"), login) +
            QStringLiteral("/common/oauth2/v2.0/token"),
        client.id,
        QString(),
        QStringLiteral("openid profile offline_access https://graph.microsoft.com/Mail.Read "
                       "https://graph.microsoft.com/User.Read"),
        {{QStringLiteral("prompt"), QStringLiteral("select_account")}},
        QStringLiteral("127.0.0.1"),
        0,
        QStringLiteral("outlook"),
        real(client.id),
    };
}

} // namespace morvell
