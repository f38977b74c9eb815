/*
 * Tests GmailApiSource against a local FakeHttpServer, a FakeTokenEndpoint and a sleeper that
 * records pauses instead of waiting. init builds a fresh server for each test, routes the profile
 * call, and points the gmail.api.host setting at the fake server. It also creates a shared Account
 * that makeSource hands to every source, so tests can read back what a call changed on the
 * account. Queued replies script single answers, routes serve fixtures repeatedly, and the
 * captured log lines are checked alongside return values and recorded requests. Together they
 * cover sign-in, label ordering, retries and backoff, paging, skipped messages, conversion to
 * EmailMessage, size caps and base64url decoding.
 */
#include "core/errors.h"
#include "core/log.h"
#include "email/gmail_api_source.h"
#include "platform/config.h"
#include "support/fake_http_server.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace morvell;
using namespace morvell::testing;

namespace {

// Request paths the source is expected to use. kMessage ends in a slash so that a message id can
// be appended to it.
const QByteArray kLabels = "/gmail/v1/users/me/labels";
const QByteArray kProfile = "/gmail/v1/users/me/profile";
const QByteArray kList = "/gmail/v1/users/me/messages";
const QByteArray kMessage = "/gmail/v1/users/me/messages/";

QJsonObject fixtureObject(const QString &name)
{
    // Reads a JSON fixture from the gmail directory. Only its top-level object is used.
    return QJsonDocument::fromJson(fixture(QStringLiteral("gmail/") + name)).object();
}

// A Gmail error body that names its status.
FakeHttpServer::Reply scripted(const QString &step, const QByteArray &okBody)
{
    // The step's text before the first colon becomes the code in the error body, so "503:120"
    // produces an error body with code 503.
    const QByteArray status = step.section(QLatin1Char(':'), 0, 0).toUtf8();
    return scriptedReply(step, okBody, R"({"error":{"code":)" + status + "}}");
}

} // namespace

class TestGmail : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_log.clear();
        // Every log line is collected into m_log, so tests can assert on the exact messages
        // written.
        setLogSink([this](const QString &line) { m_log << line; });
        // A new server for each test means that queued replies and recorded requests never leak
        // from one test into the next.
        m_server = std::make_unique<FakeHttpServer>();
        m_tokens =
            std::make_unique<FakeTokenEndpoint>(*m_server, QStringLiteral("test-client"), QStringLiteral("s3cret"));
        m_server->route(kProfile, [](const LoopbackRequest &) {
            return FakeHttpServer::Reply{200, fixture(QStringLiteral("gmail/profile.json")), "application/json", {}};
        });
        // Sends every Gmail API call to the fake server. cleanup clears this override again.
        config::setOverride(QStringLiteral("gmail.api.host"), m_server->origin());
        m_sleeper = RecordingSleeper();
        // The account starts with an empty email and a stored refresh token. fetchPages relies on
        // the empty email when it checks message ids.
        m_account = std::make_shared<Account>(MailProvider::gmailApi, QString(), QString(), false,
                                              QStringLiteral("1//first-refresh"));
    }

    void cleanup()
    {
        // Detaches the sink, which captures this test object, and drops the overrides before the
        // next test runs.
        setLogSink({});
        config::clearOverrides();
    }

    void connect_data()
    {
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("refreshAfter");
        QTest::newRow("silent restore") << "1//first-refresh" << false << 200 << true << QString()
                                        << "1//first-refresh";
        // Without a stored token and without interaction, connect fails rather than opening a
        // sign-in.
        QTest::newRow("no stored token, silent")
            << QString() << false << 200 << true
            << "Session expired \u2014 sign in again. (no session to restore silently)" << QString();
        // A silent connect that is refused keeps the stored token. refreshAfter is unchanged.
        QTest::newRow("rejected token, silent") << "1//first-refresh" << false << 400 << true
                                                << "Session expired \u2014 sign in again. (refresh rejected: HTTP 400)"
                                                << "1//first-refresh";
        // When interaction is allowed, a rejected refresh falls back to sign-in. The old token is
        // then replaced by the one the fake endpoint issues.
        QTest::newRow("rejected token, browser sign-in")
            << "1//old" << true << 400 << true << QString() << "1//first-refresh";
        QTest::newRow("browser sign-in") << QString() << true << 200 << true << QString() << "1//first-refresh";
        // With no client configured, connect fails before reaching any endpoint, and the account's
        // token stays empty.
        QTest::newRow("not configured") << QString() << true << 200 << false
                                        << "Exception: Gmail is not configured \u2014 add your OAuth client id in "
                                           "lib/oauth/oauth_config (see README)."
                                        << QString();
    }

    void connect()
    {
        QFETCH(QString, storedToken);
        QFETCH(bool, interactive);
        QFETCH(int, refreshStatus);
        QFETCH(bool, configured);
        QFETCH(QString, failure);
        QFETCH(QString, refreshAfter);
        FakePlatform platform;
        // Platform services are registered before the source is built. The interactive rows need
        // them for sign-in.
        registerPlatformServices({platform.settings, platform.secureStore, platform.directories,
                                  std::make_shared<RedirectFollowingOpener>()});
        m_account->refreshToken = storedToken;
        m_tokens->refreshStatus = refreshStatus;
        GmailApiSource source = makeSource(configured);
        try {
            wait(source.connect(interactive));
            // Reached only after a successful connect, so this fails for any row that expects an
            // error.
            QCOMPARE(QString(), failure);
            QCOMPARE(m_account->email, QStringLiteral("ada@example.com"));
            // The label joins the provider name and the email address learned from the profile
            // call.
            QCOMPARE(m_account->label(), QStringLiteral("gmailApi:ada@example.com"));
        } catch (const Error &e) {
            QCOMPARE(e.text(), failure);
            QVERIFY(m_account->email.isEmpty());
        }
        QCOMPARE(m_account->refreshToken, refreshAfter);
        // The fallback is logged only when sign-in was allowed and the refresh was rejected with
        // 400.
        QCOMPARE(m_log.contains(QStringLiteral("[gmail] stored token dead \u2014 falling back to sign-in.")),
                 interactive && refreshStatus == 400);
        // The profile call must carry the newest access token: the exchanged one after a browser
        // sign-in, otherwise the refreshed one.
        if (failure.isEmpty())
            QCOMPARE(m_server->requestsTo(kProfile).constLast().header("authorization"),
                     "Bearer " + (m_tokens->exchanges ? m_tokens->accessToken : m_tokens->refreshedAccess).toUtf8());
    }

    void labels_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("expected");
        // Known system labels come first in a fixed order, with their names recased. User labels
        // follow, sorted by name.
        QTest::newRow("a real mailbox") << fixture(QStringLiteral("gmail/labels.json"))
                                        << QStringList{"INBOX=Inbox",         "STARRED=Starred",
                                                       "IMPORTANT=Important", "SENT=Sent",
                                                       "DRAFT=Draft",         "SPAM=Spam",
                                                       "TRASH=Trash",         "Label_7=Alpha/Projects",
                                                       "Label_12=receipts",   "Label_3=Work"};
        // A system label outside the known set follows the known ones. Its id is recased into the
        // name, giving Yellow_star.
        QTest::newRow("unknown system label after TRASH")
            << QByteArray(R"({"labels":[{"id":"YELLOW_STAR","name":"YELLOW_STAR","type":"system"},)"
                          R"({"id":"TRASH","name":"TRASH","type":"system"}]})")
            << QStringList{"TRASH=Trash", "YELLOW_STAR=Yellow_star"};
        // A label with no type counts as a user label, and without a name it shows its id.
        QTest::newRow("no name, no type")
            << QByteArray(R"({"labels":[{"id":"Label_9"},{"id":"INBOX","type":"system"}]})")
            << QStringList{"INBOX=Inbox", "Label_9=Label_9"};
        // The names are sorted by their lower-case form, so Alpha, Alpha2 and beta come out in
        // that order. ALPHA2 is also shown recased.
        QTest::newRow("user names compared in lower case")
            << QByteArray(
                   R"({"labels":[{"id":"a","name":"beta"},{"id":"b","name":"Alpha"},{"id":"c","name":"ALPHA2"}]})")
            << QStringList{"b=Alpha", "c=Alpha2", "a=beta"};
        // A reply with no labels array gives an empty list, not an error.
        QTest::newRow("no list") << QByteArray("{}") << QStringList{};
    }

    void labels()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, expected);
        m_server->queue(kLabels, {200, answer, "application/json", {}});
        GmailApiSource source = makeSource();
        QStringList shown;
        for (const MailLabel &label : wait(source.labels()))
            shown << label.id + QLatin1Char('=') + label.name;
        QCOMPARE(shown, expected);
    }

    void retries_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QList<qint64>>("pauses");
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<QString>("failure");
        // Four attempts in all. The pauses double from 500 ms, and the last failure is reported
        // together with the attempt count.
        QTest::newRow("four 503s") << QStringList{"503", "503", "503", "503"} << QList<qint64>{500, 1000, 2000} << 200
                                   << "Exception: Gmail request failed after 4 tries: Exception: HTTP 503";
        // A dropped connection counts as retryable, just like 503.
        QTest::newRow("connection reset, then fine")
            << QStringList{"reset", "200"} << QList<qint64>{500} << 200 << QString();
        QTest::newRow("reset storm") << QStringList{"reset", "503", "reset", "429"} << QList<qint64>{500, 1000, 2000}
                                     << 200 << "Exception: Gmail request failed after 4 tries: Exception: HTTP 429";
        // A Retry-After of 0 still gives a 1000 ms pause, not the 500 ms default.
        QTest::newRow("retry-after 0") << QStringList{"429:0", "200"} << QList<qint64>{1000} << 200 << QString();
        // A Retry-After of 120 seconds is held down to a 30000 ms pause.
        QTest::newRow("retry-after 120") << QStringList{"503:120", "200"} << QList<qint64>{30000} << 200 << QString();
        // A Retry-After given as a date is ignored, and the default 500 ms pause applies.
        QTest::newRow("retry-after as a date")
            << QStringList{"503:Wed, 21 Oct 2015 07:28:00 GMT", "200"} << QList<qint64>{500} << 200 << QString();
        // The server's hint of 5 s replaces the doubling on every retry.
        QTest::newRow("429 with a hint on the last attempt")
            << QStringList{"429:5", "429:5", "429:5", "429:5"} << QList<qint64>{5000, 5000, 5000} << 200
            << "Exception: Gmail request failed after 4 tries: Exception: HTTP 429";
        // A 401 triggers a token refresh and an immediate second try with no pause. A second 401
        // is reported as the API error.
        QTest::newRow("401, refresh, 401") << QStringList{"401", "401"} << QList<qint64>{} << 200
                                           << "Exception: Gmail API 401: {\"error\":{\"code\":401}}";
        // A refresh that fails with 503 is followed by the ordinary 500 ms pause before the next
        // try.
        QTest::newRow("401, refresh fails, then fine")
            << QStringList{"401", "200"} << QList<qint64>{500} << 503 << QString();
        // A refresh rejected with 400 ends the call at once with the session-expired error, after
        // one request.
        QTest::newRow("401, refresh rejected") << QStringList{"401"} << QList<qint64>{} << 400
                                               << "Session expired \u2014 sign in again. (refresh rejected: HTTP 400)";
        // A 404 is not retried: one request, and no pause.
        QTest::newRow("404 is answered at once")
            << QStringList{"404"} << QList<qint64>{} << 200 << "Exception: Gmail API 404: {\"error\":{\"code\":404}}";
    }

    void retries()
    {
        QFETCH(QStringList, answers);
        QFETCH(QList<qint64>, pauses);
        QFETCH(int, refreshStatus);
        QFETCH(QString, failure);
        for (const QString &step : answers)
            m_server->queue(kLabels, scripted(step, R"({"labels":[]})"));
        m_tokens->refreshStatus = refreshStatus;
        GmailApiSource source = makeSource();
        try {
            wait(source.labels());
            QCOMPARE(QString(), failure);
        } catch (const Error &e) {
            QCOMPARE(e.text(), failure);
        }
        // The recorded pauses are read through a pointer, so they include the pauses taken by the
        // sleeper that makeSource handed to the source.
        QCOMPARE(*m_sleeper.pauses, pauses);
        QCOMPARE(m_server->requestsTo(kLabels).size(), answers.size());
        // Only the rows whose final failure is a 503 check the wording of the retry log lines.
        if (failure.contains(QLatin1String("HTTP 503")))
            QCOMPARE(m_log.filter(QStringLiteral("[gmail] retry ")),
                     (QStringList{"[gmail] retry 1/4 after Exception: HTTP 503",
                                  "[gmail] retry 2/4 after Exception: HTTP 503",
                                  "[gmail] retry 3/4 after Exception: HTTP 503"}));
    }

    void forbidden_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        // A 403 whose reason is SERVICE_DISABLED becomes advice to enable the API.
        QTest::newRow("service disabled")
            << QByteArray(
                   R"({"error":{"code":403,"message":"Gmail API has not been used in project 1 before or it is disabled.","status":"PERMISSION_DENIED","details":[{"reason":"SERVICE_DISABLED"}]}})")
            << "Exception: Gmail API is not enabled for this Google Cloud project \u2014 enable it in APIs & Services "
               "\u2192 Library.";
        // A 403 whose reason is an insufficient scope becomes advice to grant the Gmail
        // permission.
        QTest::newRow("scope")
            << QByteArray(
                   R"({"error":{"code":403,"status":"PERMISSION_DENIED","details":[{"reason":"ACCESS_TOKEN_SCOPE_INSUFFICIENT"}]}})")
            << "Exception: Sign-in did not grant Gmail read access \u2014 approve the Gmail permission on the consent "
               "screen.";
    }

    void forbidden()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        m_server->queue(kLabels, {403, body, "application/json", {}});
        GmailApiSource source = makeSource();
        // The first call only checks that the raw error body is written to the log.
        QVERIFY_THROWS_EXCEPTION(Failure, wait(source.labels()));
        QCOMPARE(m_log.constLast(), QStringLiteral("[gmail] body: ") + QString::fromUtf8(body));
        // A second reply is queued because the first was used up. The same source is called again
        // so that the user-facing text can be read from the caught error.
        m_server->queue(kLabels, {403, body, "application/json", {}});
        try {
            wait(source.labels());
            QFAIL("no failure");
        } catch (const Error &e) {
            QCOMPARE(e.text(), failure);
        }
    }

    void fetchPages_data()
    {
        QTest::addColumn<std::optional<int>>("window");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("logged");
        // The window becomes a newer_than query with its colon percent-encoded. Without a window,
        // the q parameter is left out entirely.
        QTest::newRow("90 days") << std::optional<int>(90) << "maxResults=100&labelIds=Label_12&q=newer_than%3A90d"
                                 << "[gmail] label=Label_12 window=90 fetched=3";
        QTest::newRow("no window") << std::optional<int>() << "maxResults=100&labelIds=Label_12"
                                   << "[gmail] label=Label_12 window=null fetched=3";
    }

    void fetchPages()
    {
        QFETCH(std::optional<int>, window);
        QFETCH(QString, query);
        QFETCH(QString, logged);
        serveMailbox();
        GmailApiSource source = makeSource();
        QList<int> totals;
        const QList<EmailMessage> messages = collect(source, QStringLiteral("Label_12"), window, &totals);
        const auto pages = m_server->requestsTo(kList);
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages[0].target, kList + '?' + query.toUtf8());
        // The second page request repeats the query and adds the token that the first page
        // returned.
        QCOMPARE(pages[1].target, kList + '?' + query.toUtf8() + "&pageToken=09876543210987654321");
        // One total is reported for the whole listing, not one per page.
        QCOMPARE(totals, QList<int>{3});
        QVERIFY(m_log.contains(logged));
        QCOMPARE(messages.size(), 3);
        // An id is the account email, a colon and the Gmail id. The account in init has an empty
        // email, so the id starts with the colon.
        QCOMPARE(messages[0].id, QStringLiteral(":18c1f0a2b3c4d5e6"));
        QCOMPARE(messages[2].body, QStringLiteral("Only a snippet here"));
        for (const EmailMessage &message : messages)
            QCOMPARE(message.label, QStringLiteral("Label_12"));
        // Messages are fetched in format=full, and in listing order, after the pages are read. The
        // last request is for the third message.
        QCOMPARE(m_server->requests.constLast().target, kMessage + "18c1f0a2b3c4d5e8?format=full");
    }

    // A message that cannot be had is skipped and counted; the others still come.
    void skipped_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<int>("delivered");
        QTest::addColumn<QString>("reason");
        // Columns give the status per message id, in the order of ids below.
        QTest::newRow("one missing") << QList<int>{200, 404, 200} << 200 << 2
                                     << "Exception: Gmail API 404: {\"error\":{\"code\":404}}";
    }

    void skipped()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, refreshStatus);
        QFETCH(int, delivered);
        QFETCH(QString, reason);
        serveMailbox();
        const QStringList ids = {"18c1f0a2b3c4d5e6", "18c1f0a2b3c4d5e7", "18c1f0a2b3c4d5e8"};
        for (int i = 0; i < ids.size(); ++i)
            if (statuses[i] != 200)
                m_server->queue(kMessage + ids[i].toUtf8(), scripted(QString::number(statuses[i]), {}));
        m_tokens->refreshStatus = refreshStatus;
        GmailApiSource source = makeSource();
        QList<int> totals;
        QString error;
        const QList<EmailMessage> messages = collect(source, QStringLiteral("INBOX"), 30, &totals, &error);
        // A skipped message does not end the stream with an error.
        QCOMPARE(error, QString());
        QCOMPARE(messages.size(), delivered);
        QCOMPARE(totals, QList<int>{3});
        const int skippedCount = int(ids.size()) - delivered;
        QCOMPARE(m_log.filter(QStringLiteral("[gmail] skipped ")).size(), skippedCount);
        QVERIFY(m_log.contains(QStringLiteral("[gmail] skipped ") + ids[1] + QStringLiteral(": ") + reason));
        // The skip count is logged last, as a summary after the stream.
        QCOMPARE(m_log.constLast(), QStringLiteral("[gmail] %1 message(s) skipped").arg(skippedCount));
        // Only a 200 refresh row is listed, so no refresh is expected here.
        QCOMPARE(m_tokens->refreshes, refreshStatus == 200 ? 0 : 3);
    }

    // A refresh token revoked mid-fetch fails every message after it: the stream ends with that
    // failure instead of skipping them all and looking complete.
    void deadTokenEndsTheStream()
    {
        serveMailbox();
        // The second message answers 401, and the refresh that follows is rejected.
        m_server->queue(kMessage + "18c1f0a2b3c4d5e7", scripted(QStringLiteral("401"), {}));
        m_tokens->refreshStatus = 400;
        GmailApiSource source = makeSource();
        QString error;
        const QList<EmailMessage> messages = collect(source, QStringLiteral("INBOX"), 30, nullptr, &error);
        // Only the message before the dead token is delivered. The third is never fetched.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(error, QStringLiteral("Session expired \u2014 sign in again. (refresh rejected: HTTP 400)"));
        // One rejected refresh is enough to end the stream. There are no further attempts for
        // later messages.
        QCOMPARE(m_tokens->refreshes, 1);
    }

    // The consumer pulls: after it has taken one message and stopped, no further message is fetched.
    void stopsWhenTheConsumerStops()
    {
        serveMailbox();
        GmailApiSource source = makeSource();
        // Takes only the first item. The stream is then destroyed when the coroutine returns.
        auto pullOne = [&source]() -> QCoro::Task<QString> {
            auto stream = source.fetchRecent(QStringLiteral("INBOX"), 30, {});
            auto it = co_await stream.begin();
            co_return (*it).subject;
        };
        QCOMPARE(wait(pullOne()), QStringLiteral("Q3 report"));
        // A request made after the stop has been served: a fetch started before it would be there too.
        m_server->queue(kLabels, {200, R"({"labels":[]})", "application/json", {}});
        wait(source.labels());
        QCOMPARE(m_server->requests.constLast().path(), kLabels);
        int messageGets = 0;
        for (const auto &request : m_server->requests)
            messageGets += request.path().startsWith(kMessage) ? 1 : 0;
        // The single message GET is the one for the item that was taken.
        QCOMPARE(messageGets, 1);
    }

    void listingFailureEndsTheStream()
    {
        // Four 500 replies match the four attempts, so the listing gives up through the usual
        // retry path.
        m_server->queue(kList, {500, "oops", "text/plain", {}});
        m_server->queue(kList, {500, "oops", "text/plain", {}});
        m_server->queue(kList, {500, "oops", "text/plain", {}});
        m_server->queue(kList, {500, "oops", "text/plain", {}});
        GmailApiSource source = makeSource();
        QList<int> totals;
        QString error;
        collect(source, QStringLiteral("INBOX"), 30, &totals, &error);
        QCOMPARE(error, QStringLiteral("Exception: Gmail request failed after 4 tries: Exception: HTTP 500"));
        // No total is reported, because the listing never completed.
        QVERIFY(totals.isEmpty());
    }

    void toEmail_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("hasHtml");
        QTest::addColumn<qint64>("date");
        // -1 in this column means the message has no Date header offset.
        QTest::addColumn<int>("senderOffset"); // the Date header's; -1: none
        QTest::addColumn<QString>("messageId");
        QTest::newRow("plain and html") << "message_multipart.json"
                                        << "Grace Hopper <grace@example.com>"
                                        << "Q3 report"
                                        << "Please send the Q3 report by Friday." << true << qint64(1765792800000) << 0
                                        << "q3-report.42@mail.example.com";
        // The plain part is empty, so the body is taken from the HTML part.
        QTest::newRow("empty plain part") << "message_html_only.json"
                                          << "bob@example.com"
                                          << "Lunch"
                                          << "Lunch&amp; tomorrow ?" << true << qint64(1765796400000) << -1 << "";
        // With no headers, the sender and subject use placeholders, and the body falls back to the
        // snippet. A date of -1 stands for "now".
        QTest::newRow("snippet, no headers, no date") << "message_bare.json"
                                                      << "(unknown)"
                                                      << "(no subject)"
                                                      << "Only a snippet here" << false << qint64(-1) << -1 << "";
    }

    void toEmail()
    {
        QFETCH(QString, file);
        QFETCH(QString, sender);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(bool, hasHtml);
        QFETCH(qint64, date);
        QFETCH(int, senderOffset);
        QFETCH(QString, messageId);
        const Account account(MailProvider::gmailApi, QStringLiteral("ada@example.com"));
        const QJsonObject answer = fixtureObject(file);
        // Taken before conversion, so a date that falls back to the current time must be at least
        // this value.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const EmailMessage message = GmailApiSource::toEmail(account, answer.value(QStringLiteral("id")).toString(),
                                                             answer, QStringLiteral("Label_12"));
        // The id joins the account email and the Gmail id with a colon.
        QCOMPARE(message.id, QStringLiteral("ada@example.com:") + answer.value(QStringLiteral("id")).toString());
        QCOMPARE(message.account, QStringLiteral("gmailApi:ada@example.com"));
        QCOMPARE(message.sender, sender);
        QCOMPARE(message.subject, subject);
        QCOMPARE(message.body, body);
        QCOMPARE(!message.html.isNull(), hasHtml);
        QCOMPARE(message.label, QStringLiteral("Label_12"));
        QVERIFY(!message.extracted);
        // The date is not stored in UTC. The sender's offset is kept separately and checked below.
        QVERIFY(!message.date.isUtc());
        if (date >= 0)
            QCOMPARE(message.date.dateTime().toMSecsSinceEpoch(), date);
        else
            QVERIFY(message.date.dateTime().toMSecsSinceEpoch() >= before);
        QCOMPARE(message.date.senderOffset().value_or(-1), senderOffset);
        // An empty expected id must be a null QString, not an empty one.
        QCOMPARE(message.messageId, messageId.isEmpty() ? QString() : messageId);
    }

    // Values the server controls: a date the microsecond count cannot hold is as good as absent
    // (the current time), and a sender or subject of megabytes is cut to 1000 characters.
    void hostileValues_data()
    {
        QTest::addColumn<QString>("internalDate");
        QTest::addColumn<int>("headerLength");
        // Each of the first three rows gives a value that cannot be used as a date, so the current
        // time is used instead.
        QTest::newRow("largest 64-bit date") << "9223372036854775807" << 10;
        QTest::newRow("smallest 64-bit date") << "-9223372036854775808" << 10;
        QTest::newRow("date beyond the calendar") << "9223372036854775" << 10;
        // A valid date paired with a 20 MB header, so this row only checks the cuts and the
        // validity of the date.
        QTest::newRow("20 MB subject and sender") << "1765792800000" << 20 * 1024 * 1024;
    }

    void hostileValues()
    {
        QFETCH(QString, internalDate);
        QFETCH(int, headerLength);
        const Account account(MailProvider::gmailApi, QStringLiteral("ada@example.com"));
        const QString long1(headerLength, QLatin1Char('s'));
        const QJsonObject answer{
            {QStringLiteral("internalDate"), internalDate},
            {QStringLiteral("payload"),
             QJsonObject{
                 {QStringLiteral("headers"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Subject")},
                                                                    {QStringLiteral("value"), long1}},
                                                        QJsonObject{{QStringLiteral("name"), QStringLiteral("From")},
                                                                    {QStringLiteral("value"), long1}}}}}}};
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const EmailMessage message =
            GmailApiSource::toEmail(account, QStringLiteral("m1"), answer, QStringLiteral("INBOX"));
        // Length 10 passes untouched. 20 MiB is cut to 1000 characters.
        QCOMPARE(message.subject.size(), std::min(headerLength, 1000));
        QCOMPARE(message.sender.size(), std::min(headerLength, 1000));
        QVERIFY(message.date.isValid());
        // Only the rows with an unusable date check for the fallback to the current time.
        if (headerLength == 10)
            QVERIFY(message.date.dateTime().toMSecsSinceEpoch() >= before);
        // Even a fallback date must format as ISO 8601 without failing.
        QVERIFY(!message.date.toIso8601().isEmpty());
    }

    // A listing whose next page is always the same page ends with an error, not for ever.
    void repeatedPageTokenEnds()
    {
        // Every page, the first one included, returns the token "again". The second request sends
        // it back and receives it once more.
        m_server->route(kList, [](const LoopbackRequest &) {
            return FakeHttpServer::Reply{
                200, "{\"messages\":[{\"id\":\"a\"}],\"nextPageToken\":\"again\"}", "application/json", {}};
        });
        GmailApiSource source = makeSource();
        QList<int> totals;
        QString error;
        collect(source, QStringLiteral("INBOX"), 30, &totals, &error);
        QCOMPARE(error, QStringLiteral("Exception: Gmail API sent a page token it had sent before; the message list "
                                       "does not end."));
        // The repeat is noticed on the second page, so no third request is made.
        QCOMPARE(m_server->requestsTo(kList).size(), 2);
        QVERIFY(totals.isEmpty());
    }

    // What a message may make the database hold: a body of 4000 characters, and an HTML part
    // only up to 2 MiB (past that, its plain text alone).
    void sizesAreCapped_data()
    {
        QTest::addColumn<int>("plainSize");
        QTest::addColumn<int>("htmlSize");
        QTest::addColumn<int>("bodyKept");
        QTest::addColumn<bool>("htmlKept");
        // 4001 characters of plain text are cut to 4000.
        QTest::newRow("long plain text") << 4001 << 0 << 4000 << false;
        // 100 KiB of HTML is below the 2 MiB cap and is kept as it is.
        QTest::newRow("HTML under the cap") << 100 << 100 * 1024 << 100 << true;
        // 3 MiB of HTML is dropped entirely, leaving the plain body alone.
        QTest::newRow("HTML over the cap") << 100 << 3 * 1024 * 1024 << 100 << false;
    }

    void sizesAreCapped()
    {
        QFETCH(int, plainSize);
        QFETCH(int, htmlSize);
        QFETCH(int, bodyKept);
        QFETCH(bool, htmlKept);
        const Account account(MailProvider::gmailApi, QStringLiteral("ada@example.com"));
        // Builds a MIME part whose data is base64url, as the API sends it.
        const auto part = [](const QString &mime, const QByteArray &data) {
            return QJsonObject{{QStringLiteral("mimeType"), mime},
                               {QStringLiteral("body"),
                                QJsonObject{{QStringLiteral("data"),
                                             QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding))}}}};
        };
        QJsonArray parts{part(QStringLiteral("text/plain"), QByteArray(plainSize, 'x'))};
        // "<p>" and "</p>" add 7 bytes, so the HTML part is exactly htmlSize bytes. std::max keeps
        // the count at zero for the row without HTML.
        const QByteArray html = "<p>" + QByteArray(std::max(0, htmlSize - 7), 'h') + "</p>";
        // A size of 0 means no HTML part at all, so the payload has only the plain part.
        if (htmlSize > 0)
            parts.append(part(QStringLiteral("text/html"), html));
        const QJsonObject answer{{QStringLiteral("payload"),
                                  QJsonObject{{QStringLiteral("mimeType"), QStringLiteral("multipart/alternative")},
                                              {QStringLiteral("parts"), parts}}}};
        const EmailMessage message =
            GmailApiSource::toEmail(account, QStringLiteral("1"), answer, QStringLiteral("INBOX"));
        QCOMPARE(message.body.size(), bodyKept);
        // The HTML is kept whole or not at all. It is never cut partway.
        QCOMPARE(message.html, htmlKept ? QString::fromLatin1(html) : QString());
    }

    void decode_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("text");
        // Both the unpadded and the padded forms must decode to the same text.
        QTest::newRow("no padding") << "SGVsbG8"
                                    << "Hello";
        QTest::newRow("padded") << "SGVsbG8="
                                << "Hello";
        QTest::newRow("UTF-8") << "w6k"
                               << "é";
        QTest::newRow("url alphabet") << "YWI_Pg"
                                      << "ab?>";
        // Bytes that are not valid UTF-8 become replacement characters, one per bad byte here, and
        // the valid bytes after them survive.
        QTest::newRow("malformed UTF-8") << "__5vaw"
                                         << "\uFFFD\uFFFDok";
        // Empty input gives empty text, not an error.
        QTest::newRow("empty") << ""
                               << "";
    }

    void decode()
    {
        QFETCH(QString, data);
        QFETCH(QString, text);
        QCOMPARE(GmailApiSource::decode(data), text);
    }

    void disconnectClosesTheClient()
    {
        GmailApiSource source = makeSource();
        // After disconnect, the client refuses further calls before sending anything.
        wait(source.disconnect());
        QVERIFY_THROWS_EXCEPTION(Failure, wait(source.labels()));
        // No request at all reached the server, the profile included.
        QVERIFY(m_server->requests.isEmpty());
    }

private:
    // Every source shares m_account, the fake token provider and the recording sleeper.
    // configured=false builds a provider without a client, for the "not configured" row.
    GmailApiSource makeSource(bool configured = true)
    {
        return GmailApiSource(m_account, std::make_shared<HttpClient>(),
                              m_tokens->provider(gmailProvider(), configured), m_sleeper.sleeper());
    }

    void serveMailbox()
    {
        // The list route picks page two only when the query carries the first page's token. Any
        // other request gets page one.
        m_server->route(kList, [](const LoopbackRequest &request) {
            const bool second =
                request.queryValue(QStringLiteral("pageToken")) == QLatin1String("09876543210987654321");
            return FakeHttpServer::Reply{
                200,
                fixture(second ? QStringLiteral("gmail/list_page2.json") : QStringLiteral("gmail/list_page1.json")),
                "application/json",
                {}};
        });
        const QStringList files = {"message_multipart.json", "message_html_only.json", "message_bare.json"};
        for (const QString &file : files) {
            const QByteArray body = fixture(QStringLiteral("gmail/") + file);
            // Each message route is keyed by the id inside its own fixture, so the listing's ids
            // and the routes stay in step.
            const QByteArray id =
                QJsonDocument::fromJson(body).object().value(QStringLiteral("id")).toString().toUtf8();
            // The body is captured by value, so the route stays valid after this loop ends.
            m_server->route(kMessage + id, [body](const LoopbackRequest &) {
                return FakeHttpServer::Reply{200, body, "application/json", {}};
            });
        }
    }

    // Log lines collected by the sink set in init, cleared at the start of each test.
    QStringList m_log;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<FakeTokenEndpoint> m_tokens;
    // Replaced in init, so the pauses recorded by one test never reach the next.
    RecordingSleeper m_sleeper;
    // Shared with every source made by makeSource, so sign-in results appear here.
    std::shared_ptr<Account> m_account;
};

QTEST_GUILESS_MAIN(TestGmail)
#include "test_gmail.moc"
