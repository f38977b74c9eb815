#pragma once

#include "email/email_source.h"
#include "net/http.h"
#include "oauth/loopback_server.h"
#include "oauth/oauth_config.h"
#include "oauth/oauth_loopback.h"
#include "platform/url_opener.h"
#include "support/fixture.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <deque>
#include <functional>

namespace morvell::testing {

// An in-process HTTP/1.1 server on 127.0.0.1 for the Google and Microsoft fakes. Each path has a
// handler; answers queued for a path are served first, in order.
class FakeHttpServer {
public:
    struct Reply {
        // 0 resets the connection in the middle of the answer.
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=UTF-8";
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    using Handler = std::function<Reply(const LoopbackRequest &)>;

    FakeHttpServer();

    // "http://127.0.0.1:<port>"
    QString origin() const;
    void route(const QByteArray &path, Handler handler);
    void queue(const QByteArray &path, Reply reply);
    // Requests whose path is `path`, in arrival order.
    QList<LoopbackRequest> requestsTo(const QByteArray &path) const;

    QList<LoopbackRequest> requests;

private:
    void serve();

    LoopbackServer m_server;
    QHash<QByteArray, Handler> m_routes;
    QHash<QByteArray, std::deque<Reply>> m_queued;
};

FakeHttpServer::Reply jsonReply(int status, const QJsonObject &object);
// A scripted answer "STATUS" or "STATUS:RETRY-AFTER": `okBody` for 200, `errorBody` otherwise.
FakeHttpServer::Reply scriptedReply(const QString &step, const QByteArray &okBody, const QByteArray &errorBody);
// The decoded fields of a form body.
QHash<QString, QString> formFields(const QByteArray &body);
QStringList formFieldNames(const QByteArray &body);

// The authorisation and token endpoints of one provider, as strict as the real ones about the
// parts the flow must get right: the authorisation redirects back with a code and the state,
// and the token endpoint checks the client id, the redirect URI, the code and the PKCE verifier
// against the challenge, or the refresh token.
class FakeTokenEndpoint {
public:
    enum class Outcome { grant, deny, wrongState };

    FakeTokenEndpoint(FakeHttpServer &server, QString clientId, QString clientSecret);

    QString authorizeUrl() const;
    QString tokenUrl() const;
    // `real` (gmailProvider() or outlookProvider()) aimed at this endpoint with its client, on a
    // free listener port.
    OAuthProvider provider(OAuthProvider real, bool configured = true) const;
    // A sign-in aimed at this endpoint with its client, logging under the tag "test".
    LoopbackSignIn signIn() const;

    Outcome outcome = Outcome::grant;
    // Tokens handed out; a refresh answers `refreshedAccess` and, when not empty, a new refresh token.
    QString accessToken = QStringLiteral("ya29.first-access");
    QString refreshToken = QStringLiteral("1//first-refresh");
    QString refreshedAccess = QStringLiteral("ya29.refreshed-access");
    QString rotatedRefresh;
    // Status of every refresh answer (200 or an error such as 400 or 503).
    int refreshStatus = 200;

    int authorizeHits = 0;
    int exchanges = 0;
    int refreshes = 0;

private:
    FakeHttpServer::Reply authorize(const LoopbackRequest &request);
    FakeHttpServer::Reply token(const LoopbackRequest &request);

    FakeHttpServer &m_server;
    QString m_clientId;
    QString m_clientSecret;
    QString m_challenge;
    QString m_redirectUri;
    QString m_code;
};

// A browser stand-in for tests that need a sign-in but not a real browser: it asks the
// authorisation server and follows its redirect to the loopback listener.
class RedirectFollowingOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override;
};

// Pauses that only record their lengths (in milliseconds).
struct RecordingSleeper {
    Sleeper sleeper();
    std::shared_ptr<QList<qint64>> pauses = std::make_shared<QList<qint64>>();
};

// Pulls a whole stream; the error that ended it, if any, goes to `error` as its text form.
QList<EmailMessage> collect(EmailSource &source, const QString &labelId, std::optional<int> windowDays,
                            QList<int> *totals = nullptr, QString *error = nullptr, StoredMessages stored = {});

} // namespace morvell::testing
