#pragma once

#include "oauth_clients.h"

#include <QList>
#include <QPair>
#include <QString>

namespace morvell {

// Whether a configured client value is usable: not empty and not a "PASTE_…" placeholder.
bool real(const QString &value);

// The client ids and secret given to the build (GMAIL_CLIENT_ID, GMAIL_CLIENT_SECRET,
// OUTLOOK_CLIENT_ID).
QString gmailClientId();
QString gmailClientSecret();
QString outlookClientId();

// Whether the build carries a usable client of its own.
extern const bool kGmailConfigured;
extern const bool kOutlookConfigured;

// The build's own client of `kind` (possibly empty or a placeholder).
OAuthClientIds builtInClient(OAuthClientKind kind);
// Whether a sign-in can start: the build's client or the user's is usable.
bool gmailConfigured();
bool outlookConfigured();

// The fixed OAuth parameters of one provider. Endpoint hosts come from the configuration
// values "oauth.google.authorize.host", "oauth.google.token.host" and
// "oauth.microsoft.authorize.host", "oauth.microsoft.token.host".
struct OAuthProvider {
    QString authorizeUrl;
    QString tokenUrl;
    QString clientId;
    QString clientSecret;
    QString scope;
    QList<QPair<QString, QString>> extraParams;
    QString redirectHost;
    quint16 port = 0;
    QString tag;
    bool configured = false;
};

// Each with the client effectiveClient picks: `builtIn`'s, else the one the user entered.
OAuthProvider gmailProvider(const OAuthClientIds &builtIn = builtInClient(OAuthClientKind::gmail));
OAuthProvider outlookProvider(const OAuthClientIds &builtIn = builtInClient(OAuthClientKind::outlook));

} // namespace morvell
