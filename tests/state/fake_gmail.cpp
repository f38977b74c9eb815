/*
 * Serves a fake Gmail REST mailbox from a loopback HTTP server. The constructor routes the
 * profile, labels and listing paths and points the app's Gmail host at the server, and addMessage
 * stores each message's JSON and routes its own fetch path. Listings are built per request from
 * the stored messages, so a message added after construction shows in the next listing of its
 * label. createSource builds a GmailApiSource against this server with tokens from the fake token
 * endpoint and a sleeper that never waits; listings counts recorded listing requests for one
 * label.
 */
#include "fake_gmail.h"

#include "email/gmail_api_source.h"
#include "platform/config.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace morvell::testing {

namespace {
const QByteArray kBase = "/gmail/v1/users/me";

QJsonObject header(const QString &name, const QString &value)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("value"), value}};
}
} // namespace

// tokens is built from server, and server is declared before tokens in the class, so the server
// exists when the token endpoint is constructed.
FakeGmail::FakeGmail() : tokens(server, QStringLiteral("test-client"), kClientSecret)
{
    server.route(kBase + "/profile", [](const LoopbackRequest &) {
        return jsonReply(200, {{QStringLiteral("emailAddress"), QStringLiteral("ada@example.com")}});
    });
    server.route(kBase + "/labels", [](const LoopbackRequest &) {
        QJsonArray labels;
        for (const char *id : {"INBOX", "Label_2", "Label_3"}) {
            // INBOX keeps its id as its name; the other ids take the character at index 6, so
            // "Label_2" becomes "Project 2".
            const QString name = QString::fromLatin1(id) == QLatin1String("INBOX")
                                     ? QStringLiteral("INBOX")
                                     : QStringLiteral("Project %1").arg(QLatin1Char(id[6]));
            labels.append(QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                                      {QStringLiteral("name"), name},
                                      {QStringLiteral("type"), QStringLiteral("user")}});
        }
        return jsonReply(200, {{QStringLiteral("labels"), labels}});
    });
    server.route(kBase + "/messages", [this](const LoopbackRequest &request) {
        // Only messages whose label equals the labelIds query value are listed; resultSizeEstimate
        // is simply the count of those ids.
        const QString label = request.queryValue(QStringLiteral("labelIds"));
        QJsonArray ids;
        for (const Stored &m : std::as_const(m_messages)) {
            if (m.label == label)
                ids.append(QJsonObject{{QStringLiteral("id"), m.id}});
        }
        return jsonReply(200, {{QStringLiteral("messages"), ids}, {QStringLiteral("resultSizeEstimate"), ids.size()}});
    });
    // Sends the Gmail API host to this server, so the sources built by createSource request it
    // instead of the real service.
    config::setOverride(QStringLiteral("gmail.api.host"), server.origin());
}

void FakeGmail::addMessage(const QString &label, const QString &id, const QString &subject, int minutesAgo)
{
    // The body is base64url-encoded, the form the payload's body data takes in the API's JSON.
    const QByteArray body = (QStringLiteral("Body of ") + subject).toUtf8().toBase64(QByteArray::Base64UrlEncoding);
    const QJsonObject message{
        {QStringLiteral("id"), id},
        {QStringLiteral("internalDate"),
         QString::number(QDateTime::currentMSecsSinceEpoch() - qint64(minutesAgo) * 60 * 1000)},
        {QStringLiteral("payload"),
         QJsonObject{{QStringLiteral("mimeType"), QStringLiteral("text/plain")},
                     {QStringLiteral("headers"),
                      QJsonArray{header(QStringLiteral("From"), QStringLiteral("Ann <ann@example.com>")),
                                 header(QStringLiteral("Subject"), subject)}},
                     {QStringLiteral("body"), QJsonObject{{QStringLiteral("data"), QString::fromLatin1(body)}}}}},
    };
    const QByteArray json = QJsonDocument(message).toJson(QJsonDocument::Compact);
    m_messages.append({id, label, json});
    // Each message gets its own route, with the id percent-encoded so it stays a single path
    // segment.
    server.route(kBase + "/messages/" + QUrl::toPercentEncoding(id), [json](const LoopbackRequest &) {
        return FakeHttpServer::Reply{200, json, "application/json; charset=UTF-8", {}};
    });
}

std::shared_ptr<EmailSource> FakeGmail::createSource(std::shared_ptr<Account> account)
{
    // Any pause the source asks for ends at once, so retries add no delay to the tests.
    Sleeper noPause = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    return std::make_shared<GmailApiSource>(std::move(account), std::make_shared<HttpClient>(),
                                            tokens.provider(gmailProvider()), noPause);
}

int FakeGmail::listings(const QString &label) const
{
    int count = 0;
    // Counts only recorded listing requests whose labelIds equals label.
    for (const LoopbackRequest &request : server.requestsTo(kBase + "/messages")) {
        if (request.queryValue(QStringLiteral("labelIds")) == label)
            ++count;
    }
    return count;
}

} // namespace morvell::testing
