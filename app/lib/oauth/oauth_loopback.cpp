/*
 * Runs the OAuth authorization-code sign-in with PKCE through the user's browser and a local
 * listener, and exchanges or refreshes tokens at the provider's token endpoint. runLoopbackOAuth
 * opens a LoopbackServer, builds the authorization URL from a random verifier and state, opens the
 * browser, and waits in awaitCode for a redirect that carries the matching state. It then posts
 * the code and verifier to the token endpoint, and tokenFromAnswer turns the JSON answer into an
 * OAuthToken. A single-shot timer shares a flag by reference with awaitCode and closes the
 * listener when the limit passes, which awaitCode reports as a timeout. refreshAccessToken posts a
 * refresh grant and tells 4xx rejections apart from other failures.
 */
#include "oauth_loopback.h"

#include "core/errors.h"
#include "core/log.h"
#include "loopback_server.h"
#include "net/http.h"
#include "platform/services.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace morvell {

namespace {

// The 66 characters a PKCE verifier may contain, so verifiers and states need no URL escaping.
const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");

// A tag T gives "[oauth:T] ", so that every log line of one sign-in or refresh names its provider.
QString tagPrefix(const QString &tag)
{
    return QStringLiteral("[oauth:") + tag + QStringLiteral("] ");
}

// A token endpoint's 200 answer; `keptRefresh` stands in when it names no refresh token.
OAuthToken tokenFromAnswer(const QString &body, const QString &keptRefresh)
{
    const QJsonObject answer = parseJsonObject(body);
    const QJsonValue access = answer.value(QStringLiteral("access_token"));
    // A missing access_token, or one that is not a string, ends the sign-in or refresh with a
    // Failure.
    if (!access.isString())
        throw Failure(QStringLiteral("Token answer has no access_token."));
    const QJsonValue refresh = answer.value(QStringLiteral("refresh_token"));
    // A refresh answer may omit the refresh token, and then the caller's one is kept.
    // runLoopbackOAuth passes a null string here, so the token's refreshToken is null when the
    // provider sent none.
    return OAuthToken{access.toString(), refresh.isString() ? refresh.toString() : keptRefresh};
}

// `message` is inserted as raw HTML, so any text from the request must already be escaped, as
// awaitCode does for the error.
QByteArray resultPage(const QString &message)
{
    return (QStringLiteral("<html><body style=\"font-family:-apple-system,sans-serif;display:flex;height:90vh;"
                           "align-items:center;justify-content:center\"><h2>") +
            message + QStringLiteral("</h2></body></html>"))
        .toUtf8();
}

// Answers every request with the result page until one carries a code with the expected state.
// Throws on a denial, and when the listener closes first (time limit or otherwise).
QCoro::Task<QString> awaitCode(LoopbackServer &listener, QString state, const bool &timedOut)
{
    while (true) {
        const std::optional<LoopbackRequest> request = co_await listener.nextRequest();
        // nextRequest gives nothing once the listener is closed. The shared flag tells the time
        // limit's close apart from any other close.
        if (!request) {
            if (timedOut)
                throw Failure(QStringLiteral("Timed out waiting for sign-in."));
            throw Failure(QStringLiteral("No authorization code received."));
        }
        const QString code = request->queryValue(QStringLiteral("code"));
        const QString error = request->queryValue(QStringLiteral("error"));
        // A code or a denial is taken only together with the state we sent, so no other local
        // process or web page can slip its own code into the sign-in, or cancel it.
        const bool stateMatches = request->queryValue(QStringLiteral("state")) == state;
        // A request with neither a code nor an error, such as a favicon fetch, is neither accepted
        // nor denied, so the loop keeps waiting after answering it.
        const bool accepted = !code.isNull() && stateMatches;
        const bool denied = code.isNull() && !error.isNull() && stateMatches;
        QString message;
        if (accepted)
            message = QStringLiteral("\u2713 Signed in \u2014 you can close this tab.");
        else if (!code.isNull() || !error.isNull())
            message = denied ? QStringLiteral("Sign-in failed: ") + error.toHtmlEscaped()
                             : QStringLiteral("Sign-in failed: state mismatch");
        else
            message = QStringLiteral("Sign-in failed: null");
        // Every request gets a page before the decision, so the browser tab never hangs, even for
        // requests that are ignored.
        LoopbackServer::respond(*request, 200, QByteArrayLiteral("text/html; charset=utf-8"), resultPage(message));
        if (accepted)
            co_return code;
        // A denial with a wrong state is only answered and does not end the sign-in, so a foreign
        // request cannot cancel it.
        if (denied)
            throw Failure(QStringLiteral("Sign-in denied: ") + error);
    }
}

QCoro::Task<> openInBrowser(QUrl url)
{
    bool opened = false;
    try {
        // A false return and a thrown exception both fall through to xdg-open.
        opened = urlOpener().open(url);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[oauth] launchUrl threw: ") + errorText(e));
    }
    if (opened)
        co_return;
    // The desktop's own opener as the last resort. Started on its own and not waited for: without
    // a desktop it may run the browser itself and only end with it, and the sign-in's time limit
    // must run meanwhile.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    QProcess process;
    process.setProgram(opener);
    process.setArguments({url.toString(QUrl::FullyEncoded)});
    process.setStandardOutputFile(QProcess::nullDevice());
    // An empty path means xdg-open was not found. The Failure propagates out of runLoopbackOAuth.
    if (opener.isEmpty() || !process.startDetached()) {
        logLine(QStringLiteral("[oauth] process-open threw: ") +
                (opener.isEmpty() ? QStringLiteral("xdg-open not found") : QStringLiteral("xdg-open did not start")));
        throw Failure(QStringLiteral("Could not open the browser for sign-in."));
    }
    co_return;
}

} // namespace

// Copies the endpoints, client and redirect fields. timeLimit and exchangeTimeLimit keep their
// defaults of 180 and 30 seconds.
LoopbackSignIn LoopbackSignIn::forProvider(const OAuthProvider &provider)
{
    LoopbackSignIn signIn;
    signIn.authorizeUrl = provider.authorizeUrl;
    signIn.clientId = provider.clientId;
    signIn.clientSecret = provider.clientSecret;
    signIn.extraParams = provider.extraParams;
    signIn.tag = provider.tag;
    signIn.scope = provider.scope;
    signIn.tokenUrl = provider.tokenUrl;
    signIn.host = provider.redirectHost;
    signIn.port = provider.port;
    return signIn;
}

QString randomUrlSafe(int length)
{
    QString text;
    text.reserve(length);
    auto *generator = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        text += kAlphabet.at(int(generator->bounded(quint32(kAlphabet.size()))));
    return text;
}

QString codeChallenge(const QString &verifier)
{
    // The verifier is ASCII, so Latin-1 loses nothing. The 32-byte SHA-256 digest gives 43
    // base64url characters once the padding is dropped.
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString authorizationUrl(const QString &authorizeUrl, const QList<QPair<QString, QString>> &params)
{
    QList<QPair<QString, QString>> merged;
    // A repeated name overwrites the earlier value in its first position. For example, [scope=a,
    // x=1, scope=b] becomes [scope=b, x=1], which lets a provider's extraParams override the
    // defaults.
    for (const auto &param : params) {
        // A named copy: clang 14 cannot capture a structured binding.
        const QString &name = param.first;
        auto same =
            std::find_if(merged.begin(), merged.end(), [&name](const auto &pair) { return pair.first == name; });
        if (same != merged.end())
            same->second = param.second;
        else
            merged.append(param);
    }
    QUrl url(authorizeUrl);
    url.setQuery(QString());
    // Any query already in authorizeUrl is dropped, and only the merged parameters follow the '?'.
    return url.toString(QUrl::RemoveQuery) + QLatin1Char('?') + QString::fromLatin1(encodeForm(merged));
}

QCoro::Task<OAuthToken> runLoopbackOAuth(LoopbackSignIn signIn)
{
    const QString log = tagPrefix(signIn.tag);
    LoopbackServer listener;
    listener.listen(QHostAddress::LocalHost, signIn.port);
    // The redirect URI names the port actually bound, listener.port(), rather than signIn.port,
    // and uses signIn.host as the host while the listener binds to LocalHost.
    const QString redirectUri = QStringLiteral("http://%1:%2").arg(signIn.host).arg(listener.port());
    logLine(log + QStringLiteral("listening on ") + redirectUri);

    // A 64-character verifier and a 32-character state are drawn fresh for each sign-in.
    const QString verifier = randomUrlSafe();
    const QString state = randomUrlSafe(32);
    QList<QPair<QString, QString>> params = {
        {QStringLiteral("client_id"), signIn.clientId},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), signIn.scope},
        {QStringLiteral("code_challenge"), codeChallenge(verifier)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
    };
    // Appended last, so that authorizationUrl's merge lets the extra parameters replace any
    // default above.
    params += signIn.extraParams;

    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    // The lambda holds references to locals of this coroutine frame. They outlive the timer
    // because the timer is a local too.
    QObject::connect(&limit, &QTimer::timeout, &listener, [&timedOut, &listener] {
        timedOut = true;
        listener.close();
    });

    logLine(log + QStringLiteral("opening browser\u2026"));
    const QUrl url(authorizationUrl(signIn.authorizeUrl, params), QUrl::StrictMode);
    // The limit starts before the browser opens, so a slow opener counts against it.
    limit.start(signIn.timeLimit);
    co_await openInBrowser(url);
    const QString code = co_await awaitCode(listener, state, timedOut);
    // Stopping the timer first keeps it from firing during the exchange, and closing the listener
    // refuses any further redirects.
    limit.stop();
    listener.close();
    logLine(log + QStringLiteral("got code, exchanging\u2026"));

    FormFields fields = {{QStringLiteral("code"), code}, {QStringLiteral("client_id"), signIn.clientId}};
    // The client secret is sent only when one is configured.
    if (!signIn.clientSecret.isEmpty())
        fields.append({QStringLiteral("client_secret"), signIn.clientSecret});
    fields += FormFields{
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code_verifier"), verifier},
    };
    HttpClient client;
    const HttpResponse response = co_await client.postForm(signIn.tokenUrl, fields, signIn.exchangeTimeLimit);
    if (response.status != 200) {
        logLine(log + QStringLiteral("token error %1: ").arg(response.status) + response.body);
        // Any status other than 200 throws with the endpoint's body, which is also logged.
        throw Failure(QStringLiteral("Token exchange failed (%1). ").arg(response.status) + response.body);
    }
    const OAuthToken token = tokenFromAnswer(response.body, QString());
    logLine(log + QStringLiteral("signed in."));
    co_return token;
}

QCoro::Task<OAuthToken> refreshAccessToken(QString clientId, QString clientSecret, QString tag, QString refreshToken,
                                           QString tokenUrl)
{
    const QString log = tagPrefix(tag);
    FormFields fields = {{QStringLiteral("client_id"), clientId}};
    if (!clientSecret.isEmpty())
        fields.append({QStringLiteral("client_secret"), clientSecret});
    fields += FormFields{
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
    };
    HttpClient client;
    // The refresh has a fixed 20-second limit, unlike the sign-in's configurable
    // exchangeTimeLimit.
    const HttpResponse response = co_await client.postForm(tokenUrl, fields, std::chrono::seconds(20));
    if (response.status != 200) {
        logLine(log + QStringLiteral("refresh failed %1: ").arg(response.status) + response.body);
        // A 4xx answer throws StaleTokenException, so the caller can tell a rejected refresh token
        // from a failure worth retrying, such as 500 or 503.
        if (response.status >= 400 && response.status < 500)
            throw StaleTokenException(QStringLiteral("refresh rejected: HTTP %1").arg(response.status));
        throw Failure(QStringLiteral("Token refresh failed (HTTP %1) \u2014 try again.").arg(response.status));
    }
    const OAuthToken token = tokenFromAnswer(response.body, refreshToken);
    logLine(log + QStringLiteral("silent refresh ok."));
    co_return token;
}

} // namespace morvell
