/*
 * Serves fake HTTP answers on a local listener for tests. Each request that arrives is recorded,
 * then answered from the replies queued for its path, else by the path's route handler, else with
 * a JSON 404. FakeTokenEndpoint installs /authorize and /token routes and keeps the code, PKCE
 * challenge and redirect URI from the authorize call, so a later token exchange can be checked
 * against them. RedirectFollowingOpener plays the browser by fetching the authorize URL and
 * following its 302, and collect pulls an email stream through wait and gathers its messages.
 */
#include "fake_http_server.h"

#include "oauth/oauth_loopback.h"

#include "core/errors.h"
#include "support/wait.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>

namespace morvell::testing {

FakeHttpServer::FakeHttpServer()
{
    // Port 0 lets the system pick a free port, which origin() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    // Each signal makes serve drain every pending request, so requests that arrive together are
    // all answered in one call.
    QObject::connect(&m_server, &LoopbackServer::changed, &m_server, [this] { serve(); });
}

QString FakeHttpServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
}

void FakeHttpServer::route(const QByteArray &path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

void FakeHttpServer::queue(const QByteArray &path, Reply reply)
{
    m_queued[path].push_back(std::move(reply));
}

QList<LoopbackRequest> FakeHttpServer::requestsTo(const QByteArray &path) const
{
    QList<LoopbackRequest> matching;
    for (const auto &request : requests)
        if (request.path() == path)
            matching << request;
    return matching;
}

void FakeHttpServer::serve()
{
    while (auto request = m_server.takeRequest()) {
        // Recorded before any answer, so requestsTo also lists requests whose answer was a reset.
        requests << *request;
        const QByteArray path = request->path();
        Reply reply{404, R"({"error":{"code":404,"message":"Not Found"}})", "application/json", {}};
        auto queued = m_queued.find(path);
        // Queued replies win over the route, and each is served once in order. An emptied deque
        // falls through to the route handler.
        if (queued != m_queued.end() && !queued->empty()) {
            reply = queued->front();
            queued->pop_front();
        } else if (m_routes.contains(path)) {
            reply = m_routes.value(path)(*request);
        }
        if (reply.status == 0) {
            // The connection is reset in the middle of the answer (before any byte, the client
            // would quietly send the request again).
            if (request->socket) {
                // The Content-Length promises 4096 bytes but only a few are sent before the abort,
                // so the client sees a body cut short rather than a complete answer.
                request->socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n{\"mess");
                request->socket->flush();
                request->socket->abort();
            }
            continue;
        }
        LoopbackServer::respond(*request, reply.status, reply.contentType, reply.body, reply.headers);
    }
}

FakeHttpServer::Reply jsonReply(int status, const QJsonObject &object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json; charset=UTF-8", {}};
}

FakeHttpServer::Reply scriptedReply(const QString &step, const QByteArray &okBody, const QByteArray &errorBody)
{
    // "429:30" gives status 429 with a Retry-After header of "30", and "200" gives okBody with no
    // header. A step that is not a number yields status 0, which serve turns into a reset.
    const int status = step.section(QLatin1Char(':'), 0, 0).toInt();
    FakeHttpServer::Reply reply{status, status == 200 ? okBody : errorBody, "application/json; charset=UTF-8", {}};
    if (step.contains(QLatin1Char(':')))
        reply.headers.append({"Retry-After", step.section(QLatin1Char(':'), 1).toUtf8()});
    return reply;
}

static QUrlQuery formQuery(QByteArray body)
{
    // Form bodies encode spaces as '+', which QUrlQuery leaves as '+', so they become %20 first.
    // The body is taken by value because replace edits it.
    return QUrlQuery(QString::fromLatin1(body.replace('+', "%20")));
}

QHash<QString, QString> formFields(const QByteArray &body)
{
    QHash<QString, QString> fields;
    // A field name that appears twice keeps its last value.
    for (const auto &[name, value] : formQuery(body).queryItems(QUrl::FullyDecoded))
        fields.insert(name, value);
    return fields;
}

QStringList formFieldNames(const QByteArray &body)
{
    QStringList names;
    // Names come in body order with duplicates kept, which formFields cannot show.
    for (const auto &item : formQuery(body).queryItems())
        names << item.first;
    return names;
}

FakeTokenEndpoint::FakeTokenEndpoint(FakeHttpServer &server, QString clientId, QString clientSecret)
    : m_server(server), m_clientId(std::move(clientId)), m_clientSecret(std::move(clientSecret))
{
    server.route("/authorize", [this](const LoopbackRequest &request) { return authorize(request); });
    server.route("/token", [this](const LoopbackRequest &request) { return token(request); });
}

QString FakeTokenEndpoint::authorizeUrl() const
{
    return m_server.origin() + QStringLiteral("/authorize");
}

QString FakeTokenEndpoint::tokenUrl() const
{
    return m_server.origin() + QStringLiteral("/token");
}

OAuthProvider FakeTokenEndpoint::provider(OAuthProvider real, bool configured) const
{
    real.authorizeUrl = authorizeUrl();
    real.tokenUrl = tokenUrl();
    real.clientId = m_clientId;
    real.clientSecret = m_clientSecret;
    // Port 0 leaves the choice of listener port to the system.
    real.port = 0;
    real.configured = configured;
    return real;
}

LoopbackSignIn FakeTokenEndpoint::signIn() const
{
    LoopbackSignIn signIn;
    signIn.authorizeUrl = authorizeUrl();
    signIn.tokenUrl = tokenUrl();
    signIn.clientId = m_clientId;
    signIn.clientSecret = m_clientSecret;
    signIn.tag = QStringLiteral("test");
    return signIn;
}

FakeHttpServer::Reply FakeTokenEndpoint::authorize(const LoopbackRequest &request)
{
    ++authorizeHits;
    // Anything but this client id and the S256 challenge method gets invalid_request without a
    // redirect.
    if (request.queryValue(QStringLiteral("client_id")) != m_clientId ||
        request.queryValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
        return jsonReply(400, {{QStringLiteral("error"), QStringLiteral("invalid_request")}});
    m_challenge = request.queryValue(QStringLiteral("code_challenge"));
    m_redirectUri = request.queryValue(QStringLiteral("redirect_uri"));
    // Each authorize call makes a fresh code that replaces the earlier one, so only the latest
    // code can be exchanged.
    m_code = QStringLiteral("4/0Ab-fake-code-") + randomUrlSafe(8);
    QUrlQuery back;
    switch (outcome) {
    case Outcome::grant:
        back.addQueryItem(QStringLiteral("code"), m_code);
        back.addQueryItem(QStringLiteral("state"), request.queryValue(QStringLiteral("state")));
        break;
    case Outcome::deny:
        back.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        back.addQueryItem(QStringLiteral("state"), request.queryValue(QStringLiteral("state")));
        break;
    // Hands out a real code but a state that differs from the request's, to exercise the client's
    // state check.
    case Outcome::wrongState:
        back.addQueryItem(QStringLiteral("code"), m_code);
        back.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
        break;
    }
    QUrl location(m_redirectUri + QLatin1Char('/'));
    location.setQuery(back);
    return {302, QByteArray(), "text/html", {{"Location", location.toEncoded()}}};
}

FakeHttpServer::Reply FakeTokenEndpoint::token(const LoopbackRequest &request)
{
    const auto fields = formFields(request.body);
    const auto invalid = [](const QString &why) {
        return jsonReply(400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                               {QStringLiteral("error_description"), why}});
    };
    if (!request.header("content-type").startsWith("application/x-www-form-urlencoded"))
        return invalid(QStringLiteral("form expected"));
    // The third test requires client_secret to be present exactly when a secret is configured.
    // With an empty m_clientSecret, sending the field at all, even empty, gets invalid_client.
    if (fields.value(QStringLiteral("client_id")) != m_clientId ||
        fields.value(QStringLiteral("client_secret")) != m_clientSecret ||
        fields.contains(QStringLiteral("client_secret")) == m_clientSecret.isEmpty())
        return jsonReply(401, {{QStringLiteral("error"), QStringLiteral("invalid_client")}});
    const QString grant = fields.value(QStringLiteral("grant_type"));
    if (grant == QLatin1String("authorization_code")) {
        // The isEmpty check stops a request with no code from matching a code that was already
        // cleared.
        if (fields.value(QStringLiteral("code")) != m_code || m_code.isEmpty())
            return invalid(QStringLiteral("unknown code"));
        if (fields.value(QStringLiteral("redirect_uri")) != m_redirectUri)
            return invalid(QStringLiteral("redirect_uri mismatch"));
        if (codeChallenge(fields.value(QStringLiteral("code_verifier"))) != m_challenge)
            return invalid(QStringLiteral("code_verifier does not match the challenge"));
        // Clearing makes the code single-use: a second exchange of the same code gets "unknown
        // code".
        m_code.clear();
        ++exchanges;
        return jsonReply(200, {{QStringLiteral("access_token"), accessToken},
                               {QStringLiteral("expires_in"), 3599},
                               {QStringLiteral("refresh_token"), refreshToken},
                               {QStringLiteral("token_type"), QStringLiteral("Bearer")}});
    }
    if (grant == QLatin1String("refresh_token")) {
        ++refreshes;
        // Checked before the token itself, so refreshStatus shapes every refresh. A status below
        // 500, such as 400, gives a 400 invalid_grant, while 503 gives a plain-text 503 with that
        // status.
        if (refreshStatus != 200)
            return refreshStatus < 500 ? invalid(QStringLiteral("Token has been expired or revoked."))
                                       : FakeHttpServer::Reply{refreshStatus, "upstream unavailable", "text/plain", {}};
        if (fields.value(QStringLiteral("refresh_token")) != refreshToken)
            return invalid(QStringLiteral("unknown refresh token"));
        QJsonObject answer{{QStringLiteral("access_token"), refreshedAccess},
                           {QStringLiteral("expires_in"), 3599},
                           {QStringLiteral("token_type"), QStringLiteral("Bearer")}};
        if (!rotatedRefresh.isEmpty()) {
            answer.insert(QStringLiteral("refresh_token"), rotatedRefresh);
            // Once rotated, only the new refresh token is accepted on later refreshes.
            refreshToken = rotatedRefresh;
        }
        return jsonReply(200, answer);
    }
    return jsonReply(400, {{QStringLiteral("error"), QStringLiteral("unsupported_grant_type")}});
}

static QCoro::Task<> followRedirect(QString url)
{
    HttpClient browser;
    const HttpResponse answer = co_await browser.get(url, {}, std::chrono::seconds(10));
    // Only a 302 is followed, and only once, which is enough to reach the loopback listener named
    // in Location.
    if (answer.status == 302) {
        const QString location = QString::fromUtf8(answer.header("location"));
        co_await browser.get(location, {}, std::chrono::seconds(10));
    }
}

bool RedirectFollowingOpener::open(const QUrl &url)
{
    // Deferred to the event loop so open returns true before any request is made. The coroutine's
    // task is started there and not awaited.
    QTimer::singleShot(0, [url] { followRedirect(url.toString(QUrl::FullyEncoded)); });
    return true;
}

Sleeper RecordingSleeper::sleeper()
{
    // The lambda copies the shared pointer, so every sleeper made here records into the same list
    // as this object, and the list outlives the object.
    return [pauses = pauses](std::chrono::milliseconds length) -> QCoro::Task<> {
        pauses->append(length.count());
        co_return;
    };
}

QList<EmailMessage> collect(EmailSource &source, const QString &labelId, std::optional<int> windowDays,
                            QList<int> *totals, QString *error, StoredMessages stored)
{
    QList<EmailMessage> messages;
    auto pull = [&]() -> QCoro::Task<> {
        // Each total reported by the stream is appended in order when a totals list is given.
        auto onTotal = [totals](int total) {
            if (totals)
                totals->append(total);
        };
        auto stream = source.fetchRecent(labelId, windowDays, onTotal, stored);
        try {
            QCORO_FOREACH(const EmailMessage &message, stream)
            {
                messages.append(message);
            }
        } catch (const std::exception &e) {
            // With no error pointer, the exception leaves through wait. With one, its text is
            // stored and the messages gathered before the failure are still returned.
            if (!error)
                throw;
            *error = errorText(e);
        }
    };
    wait(pull());
    return messages;
}

} // namespace morvell::testing
