/*
 * Exercises the HTTP helpers through Qt Test: choosing a charset to decode a body, form and query
 * encoding, turning a configured host into a service origin, and HttpClient's requests against a
 * FakeHttpServer and against sockets that never answer. Data-driven slots pair a *_data table with
 * a test of the same name that fetches one row at a time. cleanup drops config overrides after
 * each run, so a host set by one serviceOrigins row cannot reach the next one.
 */
#include "core/errors.h"
#include "net/http.h"
#include "platform/config.h"
#include "support/fake_http_server.h"
#include "support/wait.h"

#include <QTest>

using namespace morvell;
using namespace morvell::testing;

class TestHttp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Without this, an override from an earlier row would still be set when the "default" row of
    // serviceOrigins expects none.
    void cleanup() { config::clearOverrides(); }

    void decodeBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("text");
        // The rows decode these bytes. UTF-8 decoding gives café, while reading them byte by byte
        // as Latin-1 gives cafÃ©, so each expected text shows which charset decodeBody picked.
        const QByteArray utf8 = "caf\xc3\xa9";
        QTest::newRow("json without charset is UTF-8")
            << utf8 << QByteArray("application/json") << QStringLiteral("café");
        // Only the JSON type defaults to UTF-8. A text type without a charset falls back to
        // Latin-1.
        QTest::newRow("text without charset is Latin-1") << utf8 << QByteArray("text/plain") << QStringLiteral("cafÃ©");
        // The charset parameter is honoured even when its value is quoted.
        QTest::newRow("named charset") << utf8 << QByteArray("text/html; charset=\"utf-8\"") << QStringLiteral("café");
        // A charset name that is not recognised falls back to Latin-1 rather than failing.
        QTest::newRow("unknown charset") << utf8 << QByteArray("text/plain; charset=x-klingon")
                                         << QStringLiteral("cafÃ©");
        // An octet-stream type gets the Latin-1 fallback as well.
        QTest::newRow("no content type") << utf8 << QByteArray("application/octet-stream") << QStringLiteral("cafÃ©");
    }

    void decodeBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, text);
        QCOMPARE(morvell::decodeBody(body, contentType), text);
    }

    void formEncoding()
    {
        // Colon and slash become %XX, a space becomes +, ~ stays literal and % itself becomes %25.
        // Pairs are joined with & in the order given.
        QCOMPARE(encodeForm({{QStringLiteral("redirect_uri"), QStringLiteral("http://127.0.0.1:80")},
                             {QStringLiteral("scope"), QStringLiteral("a b~c%")}}),
                 QByteArray("redirect_uri=http%3A%2F%2F127.0.0.1%3A80&scope=a+b~c%25"));
        // queryComponent escapes the colon the same way, for a value placed in a URL query.
        QCOMPARE(queryComponent(QStringLiteral("newer_than:90d")), QByteArray("newer_than%3A90d"));
    }

    void serviceOrigins_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("origin");
        // A null value means no override, so the origin is https plus the default host.
        QTest::newRow("default") << QString() << QStringLiteral("https://api.example.com");
        // A bare host:port gains the https scheme.
        QTest::newRow("host and port") << QStringLiteral("mail.example.com:8443")
                                       << QStringLiteral("https://mail.example.com:8443");
        QTest::newRow("loopback http") << QStringLiteral("http://127.0.0.1:9000")
                                       << QStringLiteral("http://127.0.0.1:9000");
        // For this row the origin column holds the expected error text, which the catch branch of
        // serviceOrigins compares.
        QTest::newRow("remote http")
            << QStringLiteral("http://api.example.com")
            << QStringLiteral("Exception: Plain http is allowed for loopback hosts only: http://api.example.com");
    }

    void serviceOrigins()
    {
        QFETCH(QString, value);
        QFETCH(QString, origin);
        // Only rows with a value set the override. The null row checks the built-in default.
        if (!value.isNull())
            config::setOverride(QStringLiteral("test.host"), value);
        try {
            QCOMPARE(serviceOrigin(QStringLiteral("test.host"), QStringLiteral("api.example.com")), origin);
        } catch (const Error &e) {
            QCOMPARE(e.text(), origin);
        }
    }

    // Statuses are answers for the caller to judge; headers come back by lower-case name; a
    // space in the URL goes out as %20.
    void answers()
    {
        FakeHttpServer server;
        // Two answers queued on one path are served in order: first the 503 with its Retry-After
        // header, then the JSON 200.
        server.queue("/v1/items", {503, "busy", "text/plain", {{"Retry-After", "7"}}});
        server.queue("/v1/items", {200, R"({"ok":true})", "application/json", {}});
        HttpClient client;
        // The raw spaces and the already escaped %3A show that the client escapes spaces but
        // leaves existing escapes as they are.
        const QString url = server.origin() + QStringLiteral("/v1/items?$filter=a ge 2&x=%3A");
        // A 503 comes back as an ordinary response for the caller to judge, not as a thrown error.
        const HttpResponse busy = wait(client.get(url, {{"Authorization", "Bearer t"}}, std::chrono::seconds(5)));
        QCOMPARE(busy.status, 503);
        // The lookup uses the lower-case name, even though the server sent Retry-After.
        QCOMPARE(busy.header("retry-after"), QByteArray("7"));
        QCOMPARE(busy.body, QStringLiteral("busy"));
        const HttpResponse ok = wait(client.get(url, {}, std::chrono::seconds(5)));
        QCOMPARE(parseJsonObject(ok.body).value(QStringLiteral("ok")).toBool(), true);
        QCOMPARE(server.requests.first().target, QByteArray("/v1/items?$filter=a%20ge%202&x=%3A"));
        QCOMPARE(server.requests.first().header("authorization"), QByteArray("Bearer t"));
    }

    void transportFailures()
    {
        HttpClient client;
        QTcpServer silent; // accepts, never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort());
        try {
            // Against a listener that never replies, a 300 ms limit must end in a Failure whose
            // message starts with "Request timed out".
            wait(client.get(url, {}, std::chrono::milliseconds(300)));
            QFAIL("no time-out");
        } catch (const Failure &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Request timed out")), qPrintable(e.message()));
        }
        // With the listener closed, the next get has to fail at connect time instead of waiting
        // out its five seconds.
        silent.close();
        QVERIFY_THROWS_EXCEPTION(Failure, wait(client.get(url, {}, std::chrono::seconds(5))));
        // Once the client is closed, a get on it must still end in Failure.
        client.close();
        QVERIFY_THROWS_EXCEPTION(Failure, wait(client.get(url, {}, std::chrono::seconds(5))));
    }
};

// Runs the suite with a core application and no GUI, giving wait and the sockets the event loop
// they need.
QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
