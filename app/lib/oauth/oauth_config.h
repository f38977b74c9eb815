#pragma once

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

extern const bool kGmailConfigured;
extern const bool kOutlookConfigured;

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

OAuthProvider gmailProvider();
OAuthProvider outlookProvider();

} // namespace morvell
