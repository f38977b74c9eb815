#pragma once

#include "oauth_config.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <optional>

namespace morvell {

struct OAuthToken {
    QString accessToken;
    // Null when the provider sent none.
    QString refreshToken;
};

// One browser sign-in: the provider's endpoints and client, and where the redirect comes back.
struct LoopbackSignIn {
    QString authorizeUrl;
    QString clientId;
    QString clientSecret;
    QList<QPair<QString, QString>> extraParams;
    QString tag;
    QString scope;
    QString tokenUrl;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    // From the moment the browser is asked to open until the redirect arrives.
    std::chrono::milliseconds timeLimit = std::chrono::seconds(180);
    // The token endpoint's answer to the code exchange.
    std::chrono::milliseconds exchangeTimeLimit = std::chrono::seconds(30);

    static LoopbackSignIn forProvider(const OAuthProvider &provider);
};

// Authorisation code with PKCE (S256) and a state check, redirected to a listener on
// 127.0.0.1; the browser is opened through the platform's UrlOpener.
QCoro::Task<OAuthToken> runLoopbackOAuth(LoopbackSignIn signIn);

// A new access token from a refresh token. A 4xx answer raises StaleTokenException.
QCoro::Task<OAuthToken> refreshAccessToken(QString clientId, QString clientSecret, QString tag, QString refreshToken,
                                           QString tokenUrl);

// 64 characters of the PKCE alphabet from the system's secure generator.
QString randomUrlSafe(int length = 64);
// base64url(SHA-256(verifier)) without padding.
QString codeChallenge(const QString &verifier);
// The authorisation URL: `authorizeUrl` with its query replaced by the parameters in order.
QString authorizationUrl(const QString &authorizeUrl, const QList<QPair<QString, QString>> &params);

} // namespace morvell
