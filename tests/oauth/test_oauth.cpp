/*
 * Tests the OAuth sign-in pieces: provider settings, the choice between built-in and user-entered
 * clients, PKCE values, building the authorisation URL, the loopback listener's request parser,
 * and runLoopbackOAuth end to end against a FakeHttpServer acting as authorisation and token
 * server. The flow tests build a FakePlatform whose URL opener records what the flow opens. From
 * that URL the test reads redirect_uri and state, then plays the browser with visit. init routes
 * log lines into m_log, so tests can check what was logged and that no token, code, verifier or
 * state appears there. cleanup removes the sink and clears config overrides.
 */
#include "core/errors.h"
#include "core/log.h"
#include "net/http.h"
#include "oauth/oauth_clients.h"
#include "oauth/oauth_config.h"
#include "oauth/oauth_loopback.h"
#include "platform/config.h"
#include "support/fake_http_server.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include "oauth/loopback_server.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <csignal>

using namespace morvell;
using namespace morvell::testing;

namespace {

// Runs the callable and returns errorText of any std::exception it throws, or an empty string if
// it returns normally, so expected failures compare as plain text. Exceptions not derived from
// std::exception propagate.
QString thrownText(const std::function<void()> &run)
{
    try {
        run();
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return {};
}

// Plays the browser: asks the authorisation server, follows its redirect to the listener, or
// sends a request of its own to the listener; answers the page the listener showed.
QCoro::Task<QString> visit(QString url)
{
    HttpClient browser;
    HttpResponse response = co_await browser.get(url, {}, std::chrono::seconds(10));
    // Only one 302 is followed, the authorisation server's redirect to the listener. The
    // listener's own answer is returned as it is.
    if (response.status == 302) {
        const QString location = QString::fromUtf8(response.header("location"));
        response = co_await browser.get(location, {}, std::chrono::seconds(10));
    }
    co_return response.body;
}

// Builds the exact HTML the listener is expected to serve, so tests compare whole pages with the
// message inside the h2.
QString page(const QString &message)
{
    return QStringLiteral("<html><body style=\"font-family:-apple-system,sans-serif;display:flex;height:90vh;"
                          "align-items:center;justify-content:center\"><h2>") +
           message + QStringLiteral("</h2></body></html>");
}

} // namespace

class TestOAuth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_log.clear();
        // Each test starts with an empty log and a sink that appends every line, so checks on the
        // first and last entries see only this test's lines.
        setLogSink([this](const QString &line) { m_log << line; });
    }

    void cleanup()
    {
        // An empty sink stops collecting between tests. Clearing overrides drops values such as
        // the token host set in providers.
        setLogSink({});
        config::clearOverrides();
    }

    void real_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("usable");
        QTest::newRow("empty") << QString() << false;
        // Placeholder text is not a usable value, and neither is an empty one.
        QTest::newRow("placeholder") << QStringLiteral("PASTE_YOUR_OUTLOOK_CLIENT_ID") << false;
        // The placeholder check is case-sensitive: a lower-case paste_ prefix passes.
        QTest::newRow("lower-case paste_") << QStringLiteral("paste_this") << true;
        QTest::newRow("client id") << QStringLiteral("123-abc.apps.googleusercontent.com") << true;
    }

    void real()
    {
        QFETCH(QString, value);
        QFETCH(bool, usable);
        QCOMPARE(morvell::real(value), usable);
    }

    void providers()
    {
        const OAuthProvider gmail = gmailProvider();
        QCOMPARE(gmail.authorizeUrl, QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        QCOMPARE(gmail.tokenUrl, QStringLiteral("https://oauth2.googleapis.com/token"));
        QCOMPARE(gmail.scope, QStringLiteral("https://www.googleapis.com/auth/gmail.readonly"));
        QCOMPARE(gmail.redirectHost, QStringLiteral("localhost"));
        QCOMPARE(gmail.port, quint16(8080));
        const OAuthProvider outlook = outlookProvider();
        QCOMPARE(outlook.tokenUrl, QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
        QCOMPARE(outlook.scope, QStringLiteral("openid profile offline_access https://graph.microsoft.com/Mail.Read "
                                               "https://graph.microsoft.com/User.Read"));
        QVERIFY(outlook.clientSecret.isEmpty());
        QCOMPARE(outlook.redirectHost, QStringLiteral("127.0.0.1"));
        QCOMPARE(outlook.port, quint16(0));

        // A loopback http override of the token host replaces only the origin. The
        // /common/oauth2/v2.0/token path is kept.
        config::setOverride(QStringLiteral("oauth.microsoft.token.host"), QStringLiteral("http://127.0.0.1:9001"));
        QCOMPARE(outlookProvider().tokenUrl, QStringLiteral("http://127.0.0.1:9001/common/oauth2/v2.0/token"));
        // A remote plain-http override is refused with the same text serviceOrigin gives, raised
        // when outlookProvider is called.
        config::setOverride(QStringLiteral("oauth.microsoft.token.host"), QStringLiteral("http://login.example.org"));
        QCOMPARE(thrownText([] { outlookProvider(); }),
                 QStringLiteral("Exception: Plain http is allowed for loopback hosts only: http://login.example.org"));
    }

    // The build's own client when it has a usable one, else the one the user entered; a provider
    // with neither is not configured (its button leads to the settings).
    void clientChoice_data()
    {
        QTest::addColumn<QString>("builtInId");
        QTest::addColumn<QString>("enteredId");
        QTest::addColumn<QString>("usedId");
        QTest::addColumn<QString>("usedSecret");
        QTest::newRow("built-in") << "built.apps"
                                  << ""
                                  << "built.apps"
                                  << "built-secret";
        QTest::newRow("built-in wins") << "built.apps"
                                       << "mine.apps"
                                       << "built.apps"
                                       << "built-secret";
        QTest::newRow("entered") << ""
                                 << "mine.apps"
                                 << "mine.apps"
                                 << "my-secret";
        QTest::newRow("entered over a placeholder") << "PASTE_YOUR_CLIENT_ID"
                                                    << "mine.apps"
                                                    << "mine.apps"
                                                    << "my-secret";
        QTest::newRow("neither") << ""
                                 << ""
                                 << ""
                                 << "";
        // An entered placeholder is ignored like an empty one, so nothing is configured.
        QTest::newRow("entered placeholder") << ""
                                             << "PASTE_IT"
                                             << ""
                                             << "";
    }
    void clientChoice()
    {
        QFETCH(QString, builtInId);
        QFETCH(QString, enteredId);
        QFETCH(QString, usedId);
        QFETCH(QString, usedSecret);
        FakePlatform platform;
        // Entered clients are saved first for both kinds: gmail with a secret and outlook without
        // one. Each save must report success against the fake secure store.
        QVERIFY(wait(saveUserOAuthClient(OAuthClientKind::gmail, enteredId, QStringLiteral("my-secret"))));
        QVERIFY(wait(saveUserOAuthClient(OAuthClientKind::outlook, enteredId, QString())));
        const OAuthProvider gmail = gmailProvider({builtInId, QStringLiteral("built-secret")});
        // When nothing is configured, the id is compared with itself and so goes unchecked. Only
        // configured rows pin the chosen id.
        QCOMPARE(gmail.clientId, usedId.isEmpty() ? gmail.clientId : usedId);
        QCOMPARE(gmail.configured, !usedId.isEmpty());
        if (gmail.configured)
            QCOMPARE(gmail.clientSecret, usedSecret);
        // Outlook gets the same choice of id but never a secret, because a null built-in secret is
        // passed.
        const OAuthProvider outlook = outlookProvider({builtInId, QString()});
        QCOMPARE(outlook.configured, !usedId.isEmpty());
        QVERIFY(outlook.clientSecret.isEmpty());
        // Saving empty values clears both entered clients before the next row.
        wait(saveUserOAuthClient(OAuthClientKind::gmail, QString(), QString()));
        wait(saveUserOAuthClient(OAuthClientKind::outlook, QString(), QString()));
    }

    // The entered ids are settings; the Google secret goes to the secure store, never the settings,
    // and comes back at the next start. Without a secure store it lasts the session only.
    void enteredClientIsKept_data()
    {
        QTest::addColumn<bool>("keyring");
        QTest::newRow("secure store") << true;
        QTest::newRow("no secure store") << false;
    }
    void enteredClientIsKept()
    {
        QFETCH(bool, keyring);
        FakePlatform platform;
        // Failing reads and writes together models a platform without a secure store.
        platform.secureStore->failWrites = !keyring;
        platform.secureStore->failReads = !keyring;
        // The result tells whether the secret reached the secure store. The spaces around
        // mine.apps are trimmed before the id is saved, as the settings check shows.
        QCOMPARE(wait(saveUserOAuthClient(OAuthClientKind::gmail, QStringLiteral(" mine.apps "),
                                          QStringLiteral("my-secret"))),
                 keyring);
        // Even when the store refuses, the secret stays available for the current session.
        QCOMPARE(userOAuthClient(OAuthClientKind::gmail).secret, QStringLiteral("my-secret"));
        QCOMPARE(platform.settings->value(QStringLiteral("oauth_gmail_client_id")).toString(),
                 QStringLiteral("mine.apps"));
        // No setting value may contain the secret, whatever its key. A failure names the key.
        for (auto entry = platform.settings->values.cbegin(); entry != platform.settings->values.cend(); ++entry)
            QVERIFY2(!entry.value().toString().contains(QLatin1String("my-secret")), qPrintable(entry.key()));

        wait(loadUserOAuthClients()); // the next start
        QCOMPARE(userOAuthClient(OAuthClientKind::gmail).id, QStringLiteral("mine.apps"));
        // Reloading takes the id from settings and the secret from the store. Without a store the
        // secret is gone.
        QCOMPARE(userOAuthClient(OAuthClientKind::gmail).secret, keyring ? QStringLiteral("my-secret") : QString());

        platform.secureStore->failWrites = false;
        platform.secureStore->failReads = false;
        // With the store working again, saving empty values removes both the id setting and the
        // stored secret.
        QVERIFY(wait(saveUserOAuthClient(OAuthClientKind::gmail, QString(), QString())));
        QVERIFY(!platform.settings->value(QStringLiteral("oauth_gmail_client_id")).isValid());
        QVERIFY(!wait(platform.secureStore->read(QStringLiteral("oauth_gmail_client_secret"))));
    }

    void pkce()
    {
        // The example of RFC 7636, appendix B.
        QCOMPARE(codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        const QString verifier = randomUrlSafe();
        // The verifier is 64 characters drawn only from letters, digits and ._~-. Two calls giving
        // different values is a sanity check on randomness, not a proof.
        QCOMPARE(verifier.size(), 64);
        static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9._~-]{64}$"));
        QVERIFY(alphabet.match(verifier).hasMatch());
        QVERIFY(randomUrlSafe() != verifier);
    }

    void authorizationUrlEncoding()
    {
        const QString url = authorizationUrl(QStringLiteral("https://accounts.example.com/o/auth?old=1"),
                                             {{QStringLiteral("scope"), QStringLiteral("openid a/b:c")},
                                              {QStringLiteral("prompt"), QStringLiteral("login")},
                                              {QStringLiteral("x"), QStringLiteral("é~")},
                                              {QStringLiteral("prompt"), QStringLiteral("consent")}});
        // The base URL's old=1 is dropped. The repeated prompt keeps the position where it first
        // appeared but takes the later value, consent. A space becomes +, / and : are escaped, é
        // becomes its UTF-8 percent bytes, and ~ stays literal.
        QCOMPARE(url,
                 QStringLiteral("https://accounts.example.com/o/auth?scope=openid+a%2Fb%3Ac&prompt=consent&x=%C3%A9~"));
    }

    // The listener's answers and the flow's outcome for the requests a browser may send.
    void signIn_data()
    {
        QTest::addColumn<QStringList>("visits");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("secret");
        const QString ok = QStringLiteral("\u2713 Signed in \u2014 you can close this tab.");
        QTest::newRow("granted") << QStringList{"grant"} << QStringList{ok} << QString() << QStringLiteral("s3cret");
        // An empty secret column means a public client, whose token exchange must omit
        // client_secret.
        QTest::newRow("public client") << QStringList{"grant"} << QStringList{ok} << QString() << QString();
        // A favicon request carries no code or state. It gets a failure page showing null, the
        // flow keeps waiting, and the later grant still succeeds.
        QTest::newRow("icon first") << QStringList{"icon", "grant"} << QStringList{"Sign-in failed: null", ok}
                                    << QString() << QString();
        // A mismatching state gets a failure page but does not end the flow.
        QTest::newRow("wrong state, then the real one")
            << QStringList{"wrongState", "grant"} << QStringList{"Sign-in failed: state mismatch", ok} << QString()
            << QString();
        // A redirect that carries both a code and error=odd still signs in.
        QTest::newRow("code and error") << QStringList{"grantWithError"} << QStringList{ok} << QString() << QString();
        // A denial carrying our state ends the flow. Both the page and the thrown text name
        // access_denied.
        QTest::newRow("denied") << QStringList{"deny"} << QStringList{"Sign-in failed: access_denied"}
                                << QStringLiteral("Exception: Sign-in denied: access_denied") << QString();
        // A denial carries our state too: any page could otherwise cancel a sign-in in progress.
        QTest::newRow("denial without our state, then the grant")
            << QStringList{"forgedDeny", "grant"} << QStringList{"Sign-in failed: state mismatch", ok} << QString()
            << QString();
        // The error echoed into the page is HTML-escaped, while the thrown text keeps it raw.
        QTest::newRow("markup in the error is escaped")
            << QStringList{"<script>"} << QStringList{"Sign-in failed: &lt;script&gt;"}
            << QStringLiteral("Exception: Sign-in denied: <script>") << QString();
    }

    void signIn()
    {
        QFETCH(QStringList, visits);
        QFETCH(QStringList, pages);
        QFETCH(QString, failure);
        QFETCH(QString, secret);
        FakePlatform platform;
        FakeHttpServer server;
        // The endpoint answers on server as client-1 with the secret of this row. Its signIn()
        // supplies the LoopbackSignIn fields the test then adjusts.
        FakeTokenEndpoint endpoint(server, QStringLiteral("client-1"), secret);

        LoopbackSignIn signIn = endpoint.signIn();
        signIn.scope = QStringLiteral("openid profile");
        signIn.extraParams = {{QStringLiteral("prompt"), QStringLiteral("consent")}};
        // By the time the task is returned, the authorisation URL has already been opened, exactly
        // once.
        auto flow = runLoopbackOAuth(signIn);
        QCOMPARE(platform.urlOpener->opened.size(), 1);
        const QUrl opened = platform.urlOpener->opened.first();
        const QUrlQuery query(opened);
        const QString redirectUri = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        const QString state = query.queryItemValue(QStringLiteral("state"));
        QVERIFY(redirectUri.startsWith(QStringLiteral("http://127.0.0.1:")));
        QStringList names;
        for (const auto &item : query.queryItems())
            names << item.first;
        // The parameter order is fixed: client fields, then PKCE, then state, with the extra
        // parameters last.
        QCOMPARE(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                     "code_challenge_method", "state", "prompt"}));

        QStringList shown;
        // Each step is one browser visit. Steps without a hand-built listener URL go through the
        // authorisation server, whose outcome is set first.
        for (const QString &step : visits) {
            QString url;
            if (step == QLatin1String("icon")) {
                // The favicon path on the listener, with no query at all.
                url = redirectUri + QStringLiteral("/favicon.ico");
            } else if (step == QLatin1String("<script>")) {
                // The error carries our state, so only the escaping is under test.
                url = redirectUri + QStringLiteral("/?error=%3Cscript%3E&state=") + state;
            } else if (step == QLatin1String("forgedDeny")) {
                // No state at all: the listener must not let this denial end the flow.
                url = redirectUri + QStringLiteral("/?error=access_denied");
            } else {
                // Both grant and grantWithError map to Outcome::grant.
                endpoint.outcome = step == QLatin1String("deny")         ? FakeTokenEndpoint::Outcome::deny
                                   : step == QLatin1String("wrongState") ? FakeTokenEndpoint::Outcome::wrongState
                                                                         : FakeTokenEndpoint::Outcome::grant;
                url = opened.toString(QUrl::FullyEncoded);
                // Here the test fetches the 302 itself and appends error=odd to its Location
                // before visiting the listener.
                if (step == QLatin1String("grantWithError")) {
                    HttpClient browser;
                    const HttpResponse redirect = wait(browser.get(url, {}, std::chrono::seconds(10)));
                    url = QString::fromUtf8(redirect.header("location")) + QStringLiteral("&error=odd");
                }
            }
            shown << wait(visit(url));
        }
        QStringList expected;
        for (const QString &message : pages)
            expected << page(message);
        // Pages must match whole and in order, one for each visit.
        QCOMPARE(shown, expected);

        if (failure.isEmpty()) {
            const OAuthToken token = wait(flow);
            QCOMPARE(token.accessToken, endpoint.accessToken);
            QCOMPARE(token.refreshToken, endpoint.refreshToken);
            // There is exactly one code exchange, even when failed visits came before it.
            QCOMPARE(endpoint.exchanges, 1);
            // The last request to /token is the exchange. Its form fields must come in this order,
            // with client_secret only for a confidential client.
            const auto exchange = server.requestsTo("/token").constLast();
            QStringList names = {"code", "client_id", "client_secret", "redirect_uri", "grant_type", "code_verifier"};
            if (secret.isEmpty())
                names.removeAll(QStringLiteral("client_secret"));
            QCOMPARE(formFieldNames(exchange.body), names);
            const QString verifier = formFields(exchange.body).value(QStringLiteral("code_verifier"));
            const QString code = formFields(exchange.body).value(QStringLiteral("code"));
            // Every log line carries the tag prefix, and none contains the verifier, code, state
            // or either token.
            for (const QString &line : std::as_const(m_log)) {
                QVERIFY2(line.startsWith(QStringLiteral("[oauth:test] ")), qPrintable(line));
                for (const QString &secretText : {verifier, code, state, token.accessToken, token.refreshToken})
                    QVERIFY2(!line.contains(secretText), qPrintable(line));
            }
            QCOMPARE(m_log.constFirst(), QStringLiteral("[oauth:test] listening on ") + redirectUri);
            QCOMPARE(m_log.constLast(), QStringLiteral("[oauth:test] signed in."));
        } else {
            // On failure the flow throws the expected text, and the code was never exchanged.
            QCOMPARE(thrownText([&] { wait(flow); }), failure);
            QCOMPARE(endpoint.exchanges, 0);
        }
        // The listener is gone on every way out.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(QUrl(redirectUri).port()));
        // A connect that fails within two seconds shows the port no longer listens.
        QVERIFY(!probe.waitForConnected(2000));
    }

    void exchangeRejected()
    {
        FakePlatform platform;
        FakeHttpServer server;
        FakeTokenEndpoint endpoint(server, QStringLiteral("client-1"), QString());
        LoopbackSignIn signIn = endpoint.signIn();
        // Sending a secret to an endpoint set up for a public client makes it answer 401 with
        // invalid_client.
        signIn.clientSecret = QStringLiteral("not-expected");
        auto flow = runLoopbackOAuth(signIn);
        wait(visit(platform.urlOpener->opened.first().toString(QUrl::FullyEncoded)));
        QCOMPARE(thrownText([&] { wait(flow); }),
                 QStringLiteral("Exception: Token exchange failed (401). {\"error\":\"invalid_client\"}"));
        // The log line repeats the status and body under the tag prefix.
        QCOMPARE(m_log.constLast(), QStringLiteral("[oauth:test] token error 401: {\"error\":\"invalid_client\"}"));
    }

    void timeLimit()
    {
        FakePlatform platform;
        LoopbackSignIn signIn;
        signIn.authorizeUrl = QStringLiteral("http://127.0.0.1:9/authorize");
        signIn.tokenUrl = QStringLiteral("http://127.0.0.1:9/token");
        signIn.tag = QStringLiteral("test");
        // No visit is made, so only the 300 ms limit can end the flow.
        signIn.timeLimit = std::chrono::milliseconds(300);
        auto flow = runLoopbackOAuth(signIn);
        const QUrl redirect(QUrlQuery(platform.urlOpener->opened.first())
                                .queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        // A connection that never sends its request is dropped with the listener.
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, quint16(redirect.port()));
        QVERIFY(idle.waitForConnected(2000));
        QCOMPARE(thrownText([&] { wait(flow); }), QStringLiteral("Exception: Timed out waiting for sign-in."));
        // The listener must close the idle socket when the flow times out, and the socket may
        // already be unconnected.
        QVERIFY(idle.state() == QAbstractSocket::UnconnectedState || idle.waitForDisconnected(2000));
    }

    // The listener's request reader on bytes, hostile ones included.
    void requestParsing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("outcome");
        // A complete head yields the method and target. Headers do not appear in the outcome.
        QTest::newRow("redirect") << QByteArray("GET /?code=a&state=b HTTP/1.1\r\nHost: x\r\n\r\n")
                                  << "GET /?code=a&state=b";
        // The body is read up to Content-Length.
        QTest::newRow("form with its body")
            << QByteArray("POST /token HTTP/1.1\r\nContent-Length: 3\r\n\r\na=b") << "POST /token a=b";
        // Fewer body bytes than Content-Length mean the parser returns nothing and waits for more.
        QTest::newRow("body still coming")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab") << "incomplete";
        QTest::newRow("head still coming") << QByteArray("GET / HTTP/1.1\r\nHost") << "incomplete";
        // Negative, non-decimal and overflowing lengths throw Failure instead of waiting.
        QTest::newRow("negative length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc") << "refused";
        QTest::newRow("length is no number")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n") << "refused";
        QTest::newRow("length beyond the limit")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n") << "refused";
        // One byte past kMaxLoopbackRequest with no line ending is refused, not read further.
        QTest::newRow("endless head") << QByteArray(kMaxLoopbackRequest + 1, 'x') << "refused";
    }

    void requestParsing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, outcome);
        QString got;
        try {
            const auto request = parseLoopbackRequest(bytes);
            // An empty result reads as incomplete. Otherwise the outcome is the method, the target
            // and any body, separated by spaces. A Failure reads as refused.
            got = !request ? QStringLiteral("incomplete")
                           : QString::fromLatin1(request->method + ' ' + request->target +
                                                 (request->body.isEmpty() ? QByteArray() : ' ' + request->body));
        } catch (const Failure &) {
            got = QStringLiteral("refused");
        }
        QCOMPARE(got, outcome);
    }

    // A page that opens connections and never sends a request cannot lock the redirect out: the
    // oldest idle connections make room, and the sign-in goes through.
    void heldConnectionsMakeRoom()
    {
        FakePlatform platform;
        FakeHttpServer server;
        FakeTokenEndpoint endpoint(server, QStringLiteral("client-1"), QString());
        auto flow = runLoopbackOAuth(endpoint.signIn());
        const QUrl opened = platform.urlOpener->opened.first();
        const QUrl redirect(QUrlQuery(opened).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        // Opens three times the connection limit of idle sockets, all connected before the
        // browser's visit.
        for (int i = 0; i < 3 * LoopbackServer::kMaxConnections; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QHostAddress::LocalHost, quint16(redirect.port()));
            QVERIFY(held.back()->waitForConnected(2000));
        }
        QCOMPARE(wait(visit(opened.toString(QUrl::FullyEncoded))),
                 page(QStringLiteral("\u2713 Signed in \u2014 you can close this tab.")));
        QCOMPARE(wait(flow).accessToken, endpoint.accessToken);
        // The listener never held more than its limit: the first ones were closed as others came.
        QTRY_VERIFY(held.front()->state() == QAbstractSocket::UnconnectedState);
    }

    // A token endpoint that takes the code and never answers does not hang the sign-in.
    void exchangeHasATimeLimit()
    {
        FakePlatform platform;
        FakeHttpServer server;
        FakeTokenEndpoint endpoint(server, QStringLiteral("client-1"), QString());
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        LoopbackSignIn signIn = endpoint.signIn();
        // The token URL points at a listener that accepts but never answers, with a 500 ms limit
        // on the exchange.
        signIn.tokenUrl = QStringLiteral("http://127.0.0.1:%1/token").arg(silent.serverPort());
        signIn.exchangeTimeLimit = std::chrono::milliseconds(500);
        auto flow = runLoopbackOAuth(signIn);
        wait(visit(platform.urlOpener->opened.first().toString(QUrl::FullyEncoded)));
        const QString thrown = thrownText([&] { wait(flow); });
        // Only the prefix and a case-insensitive "timed out" are checked, so the client's "Request
        // timed out" wording also passes.
        QVERIFY2(thrown.startsWith(QStringLiteral("Exception: ")) &&
                     thrown.contains(QStringLiteral("timed out"), Qt::CaseInsensitive),
                 qPrintable(thrown));
    }

    // Without a desktop, xdg-open may run the browser itself and only end with it: the time
    // limit runs meanwhile, and the opener is left running.
    void timeLimitRunsWhileTheOpenerWaits()
    {
        FakePlatform platform;
        struct RefusingOpener : UrlOpener {
            bool open(const QUrl &) override { return false; }
        };
        // Replaces only the URL opener and keeps the fake's settings, store and directories.
        registerPlatformServices(
            {platform.settings, platform.secureStore, platform.directories, std::make_shared<RefusingOpener>()});
        const QString pidFile = platform.dir.filePath(QStringLiteral("opener.pid"));
        QFile opener(platform.dir.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // The script placed as xdg-open writes its own pid and then execs sleep, so that pid stays
        // the running process.
        opener.write("#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 300\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // Putting the platform directory first on PATH makes this script the xdg-open that is
        // found.
        qputenv("PATH", platform.dir.path().toUtf8() + ":" + path);
        LoopbackSignIn signIn;
        signIn.tag = QStringLiteral("test");
        signIn.timeLimit = std::chrono::milliseconds(500);
        auto flow = runLoopbackOAuth(signIn);
        const QString thrown = thrownText([&] { wait(flow); });
        // PATH is restored before any check, because a failing check returns early and would leave
        // it changed.
        qputenv("PATH", path);
        QCOMPARE(thrown, QStringLiteral("Exception: Timed out waiting for sign-in."));
        // The script may write its pid only after the flow has timed out, so this polls.
        QTRY_VERIFY(QFileInfo(pidFile).size() > 0);
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const pid_t openerPid = pid_t(pid.readAll().trimmed().toLongLong());
        // Signal 0 only tests that the process exists, which shows the flow left the opener
        // running. The test then ends it itself.
        QCOMPARE(::kill(openerPid, 0), 0); // still waiting
        ::kill(openerPid, SIGTERM);
    }

    // The platform cannot open the URL and there is no xdg-open to fall back on.
    void noBrowser()
    {
        FakePlatform platform;
        struct RefusingOpener : UrlOpener {
            bool open(const QUrl &) override { return false; }
        };
        registerPlatformServices(
            {platform.settings, platform.secureStore, platform.directories, std::make_shared<RefusingOpener>()});
        const QByteArray path = qgetenv("PATH");
        // With PATH set to the platform directory alone, the xdg-open fallback is not found.
        qputenv("PATH", platform.dir.path().toUtf8());
        LoopbackSignIn signIn;
        signIn.tag = QStringLiteral("test");
        auto flow = runLoopbackOAuth(signIn);
        QString thrown = thrownText([&] { wait(flow); });
        qputenv("PATH", path);
        QCOMPARE(thrown, QStringLiteral("Exception: Could not open the browser for sign-in."));
        // The failed launch is logged under the plain [oauth] prefix, not the tagged one.
        QVERIFY(m_log.constLast().startsWith(QStringLiteral("[oauth] process-open threw: ")));
    }

    void busyPort()
    {
        FakePlatform platform;
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        LoopbackSignIn signIn;
        signIn.port = taken.serverPort();
        signIn.host = QStringLiteral("localhost");
        auto flow = runLoopbackOAuth(signIn);
        QVERIFY(thrownText([&] { wait(flow); }).startsWith(QStringLiteral("Exception: Cannot listen on 127.0.0.1:")));
        // Nothing was opened: the listener has to come up before the browser is sent anywhere.
        QVERIFY(platform.urlOpener->opened.isEmpty());
    }

    void refresh_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("rotated");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("expectedRefresh");
        QTest::addColumn<QString>("failure");
        // When the answer has no refresh token, the old one is kept.
        QTest::newRow("kept refresh token") << 200 << QString() << QString() << "1//first-refresh" << QString();
        // A returned refresh token replaces the old one.
        QTest::newRow("rotated refresh token") << 200 << "1//second"
                                               << "s3cret"
                                               << "1//second" << QString();
        // A 400 rejects the refresh token and asks for a new sign-in, with no Exception prefix.
        // The 503 row instead suggests trying again.
        QTest::newRow("rejected") << 400 << QString() << QString() << QString()
                                  << QStringLiteral(
                                         "Session expired \u2014 sign in again. (refresh rejected: HTTP 400)");
        QTest::newRow("server trouble") << 503 << QString() << QString() << QString()
                                        << QStringLiteral(
                                               "Exception: Token refresh failed (HTTP 503) \u2014 try again.");
    }

    void refresh()
    {
        QFETCH(int, status);
        QFETCH(QString, rotated);
        QFETCH(QString, secret);
        QFETCH(QString, expectedRefresh);
        QFETCH(QString, failure);
        FakeHttpServer server;
        FakeTokenEndpoint endpoint(server, QStringLiteral("client-1"), secret);
        endpoint.refreshStatus = status;
        endpoint.rotatedRefresh = rotated;
        auto task = refreshAccessToken(QStringLiteral("client-1"), secret, QStringLiteral("test"),
                                       QStringLiteral("1//first-refresh"), endpoint.tokenUrl());
        if (failure.isEmpty()) {
            const OAuthToken token = wait(task);
            QCOMPARE(token.accessToken, endpoint.refreshedAccess);
            QCOMPARE(token.refreshToken, expectedRefresh);
            // A successful refresh logs exactly one line.
            QCOMPARE(m_log, QStringList{QStringLiteral("[oauth:test] silent refresh ok.")});
        } else {
            QCOMPARE(thrownText([&] { wait(task); }), failure);
            // A failed refresh logs the status under the tag prefix.
            QVERIFY(m_log.constLast().startsWith(QStringLiteral("[oauth:test] refresh failed %1: ").arg(status)));
        }
        // The refresh form has a fixed field order, with client_secret only when a secret is
        // given.
        QStringList names = {"client_id", "client_secret", "refresh_token", "grant_type"};
        if (secret.isEmpty())
            names.removeAll(QStringLiteral("client_secret"));
        QCOMPARE(formFieldNames(server.requestsTo("/token").constFirst().body), names);
    }

private:
    // Log lines of the current test, filled by the sink installed in init.
    QStringList m_log;
};

// Runs the suite with a core application and no GUI, which the sockets, coroutines and waits need.
QTEST_GUILESS_MAIN(TestOAuth)
#include "test_oauth.moc"
