/*
 * Drives OutlookSource against a local fake HTTP server that answers both the Graph paths and the
 * token endpoint. graph.host is pointed at that server, and a recording sleeper takes the place of
 * real waits. init builds a fresh server, token endpoint and account for each test, and cleanup
 * removes the log sink and config overrides, so no test sees another's routes or tokens. The tests
 * cover the profile and sign-in paths, paging with its time filter and next-link checks, and
 * markers for stored entries. They also cover retry and token-refresh handling, and the mapping of
 * one Graph message to an EmailMessage.
 */
#include "core/errors.h"
#include "core/log.h"
#include "email/outlook_source.h"
#include "platform/config.h"
#include "support/fake_http_server.h"
#include "support/fake_platform.h"
#include "support/local_zone.h"
#include "support/wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

using namespace morvell;
using namespace morvell::testing;

namespace {

// These are the paths the fake server answers on. requestsTo counts a request under its path
// whatever query follows, as the two-page counts below show.
const QByteArray kMe = "/v1.0/me";
const QByteArray kMessages = "/v1.0/me/messages";
// This is Graph's error body. It is served for failing scripted steps and appears verbatim in the
// 404 and 401 failure texts.
const QByteArray kError = R"({"error":{"code":"ErrorItemNotFound","message":"Not found."}})";

// Turns one step of a retries row into a reply through scriptedReply. It passes an empty message
// page as the success body and kError as the error body.
FakeHttpServer::Reply scripted(const QString &step)
{
    return scriptedReply(step, R"({"value":[]})", kError);
}

} // namespace

class TestOutlook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_log.clear();
        // Every log line is kept so that tests can look for retry and fallback messages.
        setLogSink([this](const QString &line) { m_log << line; });
        m_server = std::make_unique<FakeHttpServer>();
        // The client id is set and the secret is left empty.
        m_tokens = std::make_unique<FakeTokenEndpoint>(*m_server, QStringLiteral("azure-client"), QString());
        // Sends every Graph request to the fake server until cleanup clears the override.
        config::setOverride(QStringLiteral("graph.host"), m_server->origin());
        // A new sleeper per test means the recorded pauses start empty.
        m_sleeper = RecordingSleeper();
        // The account starts with a stored refresh token, so connect can refresh it without
        // signing in.
        m_account = std::make_shared<Account>(MailProvider::outlook, QStringLiteral("ada@contoso.com"), QString(),
                                              false, QStringLiteral("1//first-refresh"));
    }

    void cleanup()
    {
        setLogSink({});
        config::clearOverrides();
    }

    void profile_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("email");
        QTest::newRow("mail") << fixture(QStringLiteral("graph/me.json")) << "ada@contoso.com";
        QTest::newRow("principal name only")
            << QByteArray(R"({"mail":null,"userPrincipalName":"ada@outlook.com"})") << "ada@outlook.com";
        // With neither mail nor a principal name, the profile leaves the existing address as it
        // is.
        QTest::newRow("neither") << QByteArray(R"({"displayName":"Ada"})") << "old@contoso.com";
    }

    void profile()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, email);
        FakePlatform platform;
        // Starting from a different address shows, for each row, whether the profile replaced it.
        m_account->email = QStringLiteral("old@contoso.com");
        m_server->queue(kMe, {200, answer, "application/json", {}});
        OutlookSource source = makeSource();
        // connect(false) succeeds here on the stored refresh token, then reads /me.
        wait(source.connect(false));
        QCOMPARE(m_account->email, email);
        // The profile request carries the access token that the refresh just issued.
        QCOMPARE(m_server->requestsTo(kMe).first().header("authorization"),
                 "Bearer " + m_tokens->refreshedAccess.toUtf8());
        // A public client: the refresh carries no secret.
        QVERIFY(!formFields(m_server->requestsTo("/token").first().body).contains(QStringLiteral("client_secret")));
    }

    void browserSignIn()
    {
        FakePlatform platform;
        registerPlatformServices({platform.settings, platform.secureStore, platform.directories,
                                  std::make_shared<RedirectFollowingOpener>()});
        // A 401 from the refresh marks the stored token dead. This forces the sign-in path, which
        // the redirect-following opener registered above carries through.
        m_tokens->refreshStatus = 401;
        // route serves every request to /me with the same profile.
        m_server->route(kMe, [](const LoopbackRequest &) {
            return FakeHttpServer::Reply{200, fixture(QStringLiteral("graph/me.json")), "application/json", {}};
        });
        OutlookSource source = makeSource();
        wait(source.connect());
        // The token obtained at sign-in replaces the dead one on the shared account.
        QCOMPARE(m_account->refreshToken, m_tokens->refreshToken);
        QVERIFY(m_log.contains(QStringLiteral("[outlook] stored token dead \u2014 falling back to sign-in.")));
        QCOMPARE(wait(source.labels()), QList<MailLabel>{MailLabel::inbox()});
    }

    void notConfigured()
    {
        m_account->refreshToken = QString();
        OutlookSource source = makeSource(false);
        try {
            wait(source.connect());
            QFAIL("no failure");
        } catch (const Failure &e) {
            QCOMPARE(e.text(), QStringLiteral("Exception: Outlook is not configured \u2014 add your Azure client id in "
                                              "lib/oauth/oauth_config (see README)."));
        }
        // The same unconfigured source, when connect is called with false, reports a stale token
        // instead of the configuration message.
        QVERIFY_THROWS_EXCEPTION(StaleTokenException, wait(source.connect(false)));
    }

    void pages_data()
    {
        QTest::addColumn<std::optional<int>>("window");
        // A window of 90 days adds a receivedDateTime filter to the first request; no window
        // leaves the filter out.
        QTest::newRow("90 days") << std::optional<int>(90);
        QTest::newRow("no window") << std::optional<int>();
    }

    void pages()
    {
        QFETCH(std::optional<int>, window);
        serveMailbox(m_server->origin());
        OutlookSource source = makeSource();
        QList<int> totals;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The label asked for is Label_12, yet every message comes back labelled INBOX. The totals
        // list receives nothing.
        const QList<EmailMessage> messages = collect(source, QStringLiteral("Label_12"), window, &totals);
        QVERIFY(totals.isEmpty());
        QCOMPARE(messages.size(), 3);
        for (const EmailMessage &message : messages)
            QCOMPARE(message.label, QStringLiteral("INBOX"));
        const auto requests = m_server->requestsTo(kMessages);
        // There is one request per page of the two-page fixture.
        QCOMPARE(requests.size(), 2);
        QByteArray first = kMessages + "?$top=100&$select=subject,from,receivedDateTime,body,bodyPreview,"
                                       "internetMessageId&$orderby=receivedDateTime%20desc";
        if (window) {
            // The filter is read back, decoded, from the first request's query, so the test need
            // not know the exact cutoff second.
            const QString cutoff =
                QUrlQuery(QString::fromLatin1(requests[0].target.mid(requests[0].target.indexOf('?') + 1)))
                    .queryItemValue(QStringLiteral("$filter"), QUrl::FullyDecoded);
            QVERIFY2(cutoff.startsWith(QStringLiteral("receivedDateTime ge ")), qPrintable(cutoff));
            const QDateTime at = QDateTime::fromString(cutoff.mid(20), Qt::ISODate);
            QCOMPARE(cutoff.mid(20).size(), qsizetype(20)); // 2026-02-03T12:00:00Z
            // Within a minute of 90 days before the test's clock, which allows for time passing
            // during the run.
            QVERIFY(qAbs(at.secsTo(now.addDays(-90))) < 60);
            // The filter comes last, after $orderby, with its spaces encoded as %20.
            first += "&$filter=receivedDateTime%20ge%20" + cutoff.mid(20).toLatin1();
        }
        QCOMPARE(requests[0].target, first);
        // The follow-up request carries only the skiptoken from the next link, and none of the
        // first query's options.
        QCOMPARE(requests[1].target, kMessages + "?$skiptoken=page2");
    }

    // The pages carry every body anyway: a stored entry comes as a marker in its place.
    void storedEntriesComeAsMarkers()
    {
        serveMailbox(m_server->origin());
        OutlookSource source = makeSource();
        const QList<EmailMessage> all = collect(source, QStringLiteral("INBOX"), 30);
        QCOMPARE(all.size(), 3);
        StoredMessages stored;
        // The first and third messages count as stored; the middle one does not.
        stored.ids = {all[0].id, all[2].id};
        const QList<EmailMessage> again = collect(source, QStringLiteral("INBOX"), 30, nullptr, nullptr, stored);
        QCOMPARE(again.size(), 3);
        for (qsizetype i = 0; i < again.size(); ++i) {
            QCOMPARE(again[i].id, all[i].id);
            // Stored entries come back in their places, flagged and without a subject, while the
            // unstored one comes whole.
            QCOMPARE(again[i].alreadyStored, i != 1);
            QCOMPARE(again[i].subject.isEmpty(), i != 1);
        }
        // Both runs read both pages, so knowing the stored entries saves no request.
        QCOMPARE(m_server->requestsTo(kMessages).size(), 4);
    }

    void foreignNextLink()
    {
        // The first page's next link names another host.
        serveMailbox(QStringLiteral("https://graph.example.net"));
        OutlookSource source = makeSource();
        QString error;
        const QList<EmailMessage> messages = collect(source, QStringLiteral("INBOX"), 30, nullptr, &error);
        // The two messages from the first page are kept. The error ends the stream before any
        // request goes to the other host.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(error, QStringLiteral("Exception: Graph sent a next-page link to another host: graph.example.net"));
        QCOMPARE(m_server->requestsTo(kMessages).size(), 1);
    }

    // A next-page link that names a page already read ends the stream with an error instead of
    // reading the same pages for ever.
    void repeatedNextLinkEnds()
    {
        // Every page names the same next link, so the second read returns a link that was already
        // followed.
        const QByteArray page = "{\"value\":[{\"id\":\"a\",\"subject\":\"s\"}],\"@odata.nextLink\":\"" +
                                m_server->origin().toUtf8() + "/v1.0/me/messages?$skiptoken=same\"}";
        m_server->route(kMessages, [page](const LoopbackRequest &) {
            return FakeHttpServer::Reply{200, page, "application/json", {}};
        });
        OutlookSource source = makeSource();
        QString error;
        const QList<EmailMessage> messages = collect(source, QStringLiteral("INBOX"), 30, nullptr, &error);
        QCOMPARE(error, QStringLiteral("Exception: Graph sent a next-page link it had sent before; the message list "
                                       "does not end."));
        // This counts one message from the first page and one from the repeat, both read before
        // the repeated link is noticed.
        QCOMPARE(messages.size(), 2);
    }

    // A sender or subject of megabytes is cut to 1000 characters.
    void longHeadersAreCapped()
    {
        const QString huge(20 * 1024 * 1024, QLatin1Char('s'));
        const QJsonObject entry{
            {QStringLiteral("id"), QStringLiteral("x")},
            {QStringLiteral("subject"), huge},
            {QStringLiteral("from"), QJsonObject{{QStringLiteral("emailAddress"),
                                                  QJsonObject{{QStringLiteral("name"), huge},
                                                              {QStringLiteral("address"), QStringLiteral("a@b.c")}}}}}};
        const EmailMessage message = OutlookSource::toEmail(*m_account, entry);
        QCOMPARE(message.subject.size(), 1000);
        QCOMPARE(message.sender.size(), 1000);
    }

    void retries_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QList<qint64>>("pauses");
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<QString>("failure");
        // This is the text for a failure that is not retried: the request URL, an arrow, the
        // status and kError. %1 stays open for the server origin, which retries fills in.
        const QString graph =
            QStringLiteral("Exception: Graph %1/v1.0/me/messages?$top=100&$select=subject,from,"
                           "receivedDateTime,body,bodyPreview,internetMessageId&$orderby=receivedDateTime desc "
                           "\u2192 %2 ") +
            QString::fromLatin1(kError);
        // Four 503s use all four tries. The three pauses between them double from 500 ms, and
        // nothing waits after the last try.
        QTest::newRow("four 503s") << QStringList{"503", "503", "503", "503"} << QList<qint64>{500, 1000, 2000} << 200
                                   << "Exception: Graph request failed after 4 tries: Exception: HTTP 503";
        // A Retry-After of 0 seconds still waits 1000 ms rather than retrying at once.
        QTest::newRow("retry-after 0") << QStringList{"429:0", "200"} << QList<qint64>{1000} << 200 << QString();
        // A hint of 120 seconds is held to 30000 ms.
        QTest::newRow("retry-after 120") << QStringList{"503:120", "200"} << QList<qint64>{30000} << 200 << QString();
        QTest::newRow("retry-after as a date")
            << QStringList{"503:Wed, 21 Oct 2015 07:28:00 GMT", "200"} << QList<qint64>{500} << 200 << QString();
        QTest::newRow("429 with a hint on the last attempt")
            << QStringList{"429:5", "429:5", "429:5", "429:5"} << QList<qint64>{5000, 5000, 5000} << 200
            << "Exception: Graph request failed after 4 tries: Exception: HTTP 429";
        QTest::newRow("404 at once") << QStringList{"404"} << QList<qint64>{} << 200
                                     << graph.arg(QStringLiteral("%1"), QStringLiteral("404"));
        QTest::newRow("401, refresh, 401") << QStringList{"401", "401"} << QList<qint64>{} << 200
                                           << graph.arg(QStringLiteral("%1"), QStringLiteral("401"));
        QTest::newRow("401, refresh rejected") << QStringList{"401"} << QList<qint64>{} << 400
                                               << "Session expired \u2014 sign in again. (refresh rejected: HTTP 400)";
        QTest::newRow("401, refresh fails") << QStringList{"401"} << QList<qint64>{} << 503
                                            << "Exception: Token refresh failed (HTTP 503) \u2014 try again.";
    }

    void retries()
    {
        QFETCH(QStringList, answers);
        QFETCH(QList<qint64>, pauses);
        QFETCH(int, refreshStatus);
        QFETCH(QString, failure);
        for (const QString &step : answers)
            m_server->queue(kMessages, scripted(step));
        m_tokens->refreshStatus = refreshStatus;
        OutlookSource source = makeSource();
        QString thrown;
        // The failure text lands in `thrown`; rows that expect success compare it against an empty
        // string.
        collect(source, QStringLiteral("INBOX"), std::nullopt, nullptr, &thrown);
        // Rows with %1 need the server's origin, which is only known at run time.
        QCOMPARE(thrown, failure.contains(QLatin1String("%1")) ? failure.arg(m_server->origin()) : failure);
        QCOMPARE(m_server->requestsTo(kMessages).size(), answers.size());
        QCOMPARE(*m_sleeper.pauses, pauses);
        // Retry lines are checked only for the 503 Graph rows. The refresh-503 row also mentions
        // HTTP 503, but it comes from the token endpoint, hence the exclusion of Token.
        if (failure.contains(QLatin1String("HTTP 503")) && !failure.contains(QLatin1String("Token")))
            QCOMPARE(m_log.filter(QStringLiteral("[outlook] retry ")),
                     (QStringList{"[outlook] retry 1/4 after Exception: HTTP 503",
                                  "[outlook] retry 2/4 after Exception: HTTP 503",
                                  "[outlook] retry 3/4 after Exception: HTTP 503"}));
    }

    void toEmail_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("messageId");
        QTest::newRow("html body, name and address") << 0 << "Megan Bowen <megan@contoso.com>"
                                                     << "Budget review"
                                                     << "Can you review the budget?"
                                                     << "2025-12-15T09:30:00.000Z"
                                                     << "budget.7@contoso.com";
        // With an empty name only the address is shown, and the body comes from bodyPreview.
        QTest::newRow("empty name, empty subject, preview") << 1 << "alerts@contoso.com"
                                                            << "(no subject)"
                                                            << "Fallback preview"
                                                            << "2025-12-14T08:00:00.000Z"
                                                            << "";
        // A name with no address gives the unknown-sender text. A plain body keeps its line break
        // and indent.
        QTest::newRow("name without address, plain body") << 2 << "(unknown)"
                                                          << "Plain"
                                                          << "line one\n  line two"
                                                          << "2025-12-13T06:00:00.000Z"
                                                          << "";
    }

    void toEmail()
    {
        QFETCH(int, index);
        QFETCH(QString, sender);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, date);
        QFETCH(QString, messageId);
        // Row indexes count through the entries of page one and then page two, joined in order.
        QJsonArray entries = QJsonDocument::fromJson(fixture(QStringLiteral("graph/messages_page1.json")))
                                 .object()
                                 .value(QStringLiteral("value"))
                                 .toArray();
        const QJsonArray second = QJsonDocument::fromJson(fixture(QStringLiteral("graph/messages_page2.json")))
                                      .object()
                                      .value(QStringLiteral("value"))
                                      .toArray();
        for (const QJsonValue &entry : second)
            entries.append(entry);
        const QJsonObject entry = entries.at(index).toObject();
        const EmailMessage message = OutlookSource::toEmail(*m_account, entry);
        // The id joins the account address and Graph's id, and the account field puts the provider
        // name before the address.
        QCOMPARE(message.id, QStringLiteral("ada@contoso.com:") + entry.value(QStringLiteral("id")).toString());
        QCOMPARE(message.account, QStringLiteral("outlook:ada@contoso.com"));
        QCOMPARE(message.sender, sender);
        QCOMPARE(message.subject, subject);
        QCOMPARE(message.body, body);
        // html stays null even for the HTML-bodied entry, whose body arrives as text.
        QVERIFY(message.html.isNull());
        QCOMPARE(message.date.toUtc().toIso8601(), date);
        QVERIFY(!message.extracted);
        // An absent internetMessageId gives a null string, not an empty one.
        QCOMPARE(message.messageId, messageId.isEmpty() ? QString() : messageId);
    }

    // Graph gives UTC; the record holds the reader's clock, which the lists show as it is:
    // evening mail west of UTC stays on that evening.
    void receivedTimeIsTheReadersClock()
    {
        // Sets the local zone to New York for the rest of this test.
        const LocalZone newYork("America/New_York");
        const QJsonObject entry{{QStringLiteral("id"), QStringLiteral("x")},
                                {QStringLiteral("receivedDateTime"), QStringLiteral("2025-12-15T01:30:00Z")}};
        const Timestamp date = OutlookSource::toEmail(*m_account, entry).date;
        QVERIFY(!date.isUtc());
        // 01:30 UTC on 15 December is 20:30 the evening before at UTC-5. The record keeps that
        // local time and writes no zone suffix.
        QCOMPARE(date.dateTime().date(), QDate(2025, 12, 14));
        QCOMPARE(date.dateTime().time(), QTime(20, 30));
        QCOMPARE(date.toIso8601(), QStringLiteral("2025-12-14T20:30:00.000"));
    }

    void missingDateIsNow()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // An absent date and an unparseable date both fall back to the current time.
        for (const QString &received : {QString(), QStringLiteral("yesterday")}) {
            const QJsonObject entry{{QStringLiteral("id"), QStringLiteral("x")},
                                    {QStringLiteral("receivedDateTime"), received}};
            QVERIFY(OutlookSource::toEmail(*m_account, entry).date.dateTime().toMSecsSinceEpoch() >= before);
        }
    }

private:
    OutlookSource makeSource(bool configured = true)
    {
        // With configured set to false, the provider reports Outlook as not configured. The
        // recording sleeper collects every pause into m_sleeper.
        return OutlookSource(m_account, m_tokens->provider(outlookProvider(), configured), m_sleeper.sleeper());
    }

    // Two pages; the first names the second on `nextOrigin`.
    void serveMailbox(const QString &nextOrigin)
    {
        // Fills the fixture's NEXT_LINK marker with a page-two link on nextOrigin.
        const QByteArray first =
            fixture(QStringLiteral("graph/messages_page1.json"))
                .replace("NEXT_LINK", (nextOrigin + QStringLiteral("/v1.0/me/messages?$skiptoken=page2")).toUtf8());
        const QByteArray second = fixture(QStringLiteral("graph/messages_page2.json"));
        m_server->route(kMessages, [first, second](const LoopbackRequest &request) {
            // Any request carrying a skiptoken gets page two; every other request gets page one.
            const bool later = request.target.contains("skiptoken");
            return FakeHttpServer::Reply{200, later ? second : first, "application/json", {}};
        });
    }

    QStringList m_log;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<FakeTokenEndpoint> m_tokens;
    RecordingSleeper m_sleeper;
    // The account is shared with each source, so changes made by connect, such as the email or
    // refresh token, show up here.
    std::shared_ptr<Account> m_account;
};

QTEST_GUILESS_MAIN(TestOutlook)
#include "test_outlook.moc"
