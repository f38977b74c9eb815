/*
 * Reads a Microsoft mailbox through the Graph REST API and turns each JSON message into an
 * EmailMessage record. fetchRecent builds one newest-first list query, follows @odata.nextLink
 * page by page, and yields a stored marker or a converted record for each entry. loadProfile fills
 * the account's address from /me. Every request goes through get, which sends m_accessToken as a
 * bearer token, refreshes it once on a 401, and retries transport errors and retryable statuses
 * with a pause between tries. toEmail and iso are static and read no state of the source.
 */
#include "outlook_source.h"

#include "core/errors.h"
#include "core/log.h"
#include "normalize.h"
#include "oauth/oauth_loopback.h"

#include <QJsonArray>
#include <QSet>
#include <QUrl>

namespace morvell {

namespace {

// graphOrigin passes this key with kGraphHost to serviceOrigin; the origin it returns is prefixed
// to every request URL and is what next-page links are compared with.
const QString kGraphHostKey = QStringLiteral("graph.host");
const QString kGraphHost = QStringLiteral("graph.microsoft.com");

QString graphOrigin()
{
    return serviceOrigin(kGraphHostKey, kGraphHost);
}

// A next-page link must stay on the Graph host we were given: it carries our bearer token.
bool sameOrigin(const QString &link, const QString &origin)
{
    const QUrl a(link, QUrl::TolerantMode);
    const QUrl b(origin);
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

OutlookSource::OutlookSource(std::shared_ptr<Account> account, OAuthProvider provider, Sleeper sleeper)
    : OAuthSourceBase(
          std::move(account), std::move(provider), std::move(sleeper), QStringLiteral("outlook"),
          QStringLiteral("Outlook is not configured \u2014 add your Azure client id in lib/oauth/oauth_config "
                         "(see README)."))
{
}

// The query in fetchRecent names no folder, so the inbox is the only label offered, matching the
// INBOX label toEmail puts on every record.
QCoro::Task<QList<MailLabel>> OutlookSource::labels()
{
    co_return QList<MailLabel>{MailLabel::inbox()};
}

// The label id and the total callback go unused: the query names no folder and no total is read
// from the pages.
QCoro::AsyncGenerator<EmailMessage> OutlookSource::fetchRecent(QString, std::optional<int> windowDays,
                                                               std::function<void(int)>, StoredMessages stored)
{
    const QString origin = graphOrigin();
    // $top asks for 100 entries a page, $select names the fields toEmail reads, and $orderby puts
    // the newest first.
    QString url =
        origin + QStringLiteral("/v1.0/me/messages?$top=100&$select=subject,from,receivedDateTime,body,bodyPreview,"
                                "internetMessageId"
                                "&$orderby=receivedDateTime desc");
    // With a window, only messages received at or after the cut-off are listed. For example,
    // windowDays 7 subtracts 7 * 24 * 3600 = 604800 seconds from now.
    if (windowDays)
        url += QStringLiteral("&$filter=receivedDateTime ge ") +
               iso(QDateTime::currentDateTimeUtc().addSecs(-qint64(*windowDays) * 24 * 3600));
    // Every next-page link followed so far, used to catch a list that would loop.
    QSet<QString> seenLinks;
    while (!url.isEmpty()) {
        const QJsonObject page = co_await get(url);
        const QJsonArray entries = page.value(QStringLiteral("value")).toArray();
        for (const QJsonValue &entry : entries) {
            // The pages carry the bodies anyway; a stored one is only not decoded and not written.
            const QJsonObject object = entry.toObject();
            // The stored set holds the same account-prefixed ids, so a message already in the
            // store yields only a marker and its JSON is never converted.
            const QString id = normalize::messageId(*account(), object.value(QStringLiteral("id")).toString());
            if (stored.ids.contains(id))
                co_yield storedMarker(id);
            else
                co_yield toEmail(*account(), object);
        }
        // A page without nextLink gives an empty string, which ends the loop after this page.
        url = page.value(QStringLiteral("@odata.nextLink")).toString();
        // The link is requested with the bearer token attached, so it is refused unless its
        // scheme, host and port equal those of the origin the first request used.
        if (!url.isEmpty() && !sameOrigin(url, origin))
            throw Failure(QStringLiteral("Graph sent a next-page link to another host: ") + QUrl(url).host());
        // A link seen before would read the same pages for ever.
        if (!url.isEmpty() && seenLinks.contains(url))
            throw Failure(
                QStringLiteral("Graph sent a next-page link it had sent before; the message list does not end."));
        seenLinks.insert(url);
    }
}

QCoro::Task<> OutlookSource::disconnect()
{
    // Only the in-memory access token is cleared; nothing is sent to the server.
    m_accessToken = QString();
    co_return;
}

EmailMessage OutlookSource::toEmail(const Account &account, const QJsonObject &entry)
{
    const QJsonObject from =
        entry.value(QStringLiteral("from")).toObject().value(QStringLiteral("emailAddress")).toObject();
    const QString name = from.value(QStringLiteral("name")).toString();
    const QString address = from.value(QStringLiteral("address")).toString();
    // The sender is "Name <address>", or the bare address when there is no name. When there is no
    // address it is the unknown fallback, even if a name was given.
    QString sender;
    if (address.isEmpty())
        sender = normalize::kUnknownSender;
    else if (!name.isEmpty())
        sender = normalize::capHeader(name + QStringLiteral(" <") + address + QLatin1Char('>'));
    else
        sender = normalize::capHeader(address);

    const QJsonObject bodyPart = entry.value(QStringLiteral("body")).toObject();
    QString body = bodyPart.value(QStringLiteral("content")).toString();
    // Only an HTML body, compared without case, is reduced to text; any other content type is kept
    // as sent.
    if (bodyPart.value(QStringLiteral("contentType")).toString().toLower() == QLatin1String("html"))
        body = normalize::htmlToText(body);
    // A body that is empty after conversion, for example one made only of tags, falls back to the
    // bodyPreview sent with it.
    if (body.isEmpty())
        body = entry.value(QStringLiteral("bodyPreview")).toString();

    // Starting from now means a missing or unreadable receivedDateTime still leaves a date.
    // Timestamp::parse reports bad input by throwing Failure.
    Timestamp date = Timestamp::nowLocal();
    try {
        const QString received = entry.value(QStringLiteral("receivedDateTime")).toString();
        // Graph answers in UTC; the record holds the reader's clock, as the other sources' do.
        if (!received.isEmpty())
            date = Timestamp::parse(received).toLocal();
    } catch (const Failure &) {
        // unreadable: keep the current time
    }

    EmailMessage message;
    message.id = normalize::messageId(account, entry.value(QStringLiteral("id")).toString());
    message.account = account.label();
    message.sender = sender;
    message.subject = normalize::subjectOrFallback(entry.value(QStringLiteral("subject")).toString());
    message.body = normalize::capBody(body).trimmed();
    message.date = date;
    // No HTML is kept for Graph messages; the body field already holds their text.
    message.html = QString();
    message.label = QStringLiteral("INBOX");
    message.extracted = false;
    // Brackets are removed and the value trimmed, so it compares equal to the same message's
    // Message-ID read by any other source.
    message.messageId = normalize::internetMessageId(entry.value(QStringLiteral("internetMessageId")).toString());
    return message;
}

QString OutlookSource::iso(const QDateTime &cutoff)
{
    // Any fraction after a dot is cut off along with its Z, any remaining Z is removed, and
    // exactly one Z is appended. So "T08:00:00.500Z" and "T08:00:00Z" both give "T08:00:00Z".
    return cutoff.toUTC().toString(Qt::ISODate).section(QLatin1Char('.'), 0, 0).remove(QLatin1Char('Z')) +
           QLatin1Char('Z');
}

QCoro::Task<> OutlookSource::loadProfile()
{
    // mail is preferred. userPrincipalName is used when mail is absent or not a string, JSON null
    // included. When neither is a string, the stored address stays as it was.
    const QJsonObject profile = co_await get(graphOrigin() + QStringLiteral("/v1.0/me"));
    const QJsonValue mail = profile.value(QStringLiteral("mail"));
    const QJsonValue principal = profile.value(QStringLiteral("userPrincipalName"));
    if (mail.isString())
        account()->email = mail.toString();
    else if (principal.isString())
        account()->email = principal.toString();
}

QCoro::Task<QJsonObject> OutlookSource::get(QString url)
{
    // refreshed allows one token refresh per call; a second 401 falls through to the status checks
    // below.
    bool refreshed = false;
    QString lastError;
    // Each pass is one try: a refresh after a 401, a wait on a server hint and a plain back-off
    // each use up one of kRequestAttempts.
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        std::optional<HttpResponse> response;
        try {
            // A client of its own for every request.
            HttpClient client;
            const HttpHeaders headers = {{"Authorization", "Bearer " + m_accessToken.toUtf8()}};
            response = co_await client.get(url, headers, kRequestTimeout);
        } catch (const Failure &failure) {
            // A transport failure leaves response empty. Its text is kept for the final error, and
            // the loop goes on to the back-off.
            lastError = failure.text();
        }
        if (response) {
            const int status = response->status;
            if (status == 200)
                co_return parseJsonObject(response->body);
            if (status == 401 && !refreshed) {
                log(QStringLiteral("access token expired \u2014 refreshing"));
                co_await silentRefresh();
                refreshed = true;
                // The same URL is tried again at once with the new token, without a pause.
                continue;
            }
            // A status not worth retrying fails at once, with the URL, the status and the response
            // body in the message.
            if (!isRetryableStatus(status))
                throw Failure(QStringLiteral("Graph ") + url + QStringLiteral(" \u2192 %1 ").arg(status) +
                              response->body);
            lastError = Failure(QStringLiteral("HTTP %1").arg(status)).text();
            // When the response names a wait and tries remain, that wait replaces the back-off. On
            // the last try it is ignored and the loop ends.
            const auto hint = retryHint(*response);
            if (hint && attempt < kRequestAttempts - 1) {
                co_await m_sleep(*hint);
                continue;
            }
        }
        // There is no pause after the last try: the loop ends, and the failure below carries the
        // last error seen.
        if (attempt < kRequestAttempts - 1) {
            co_await m_sleep(backoffPause(attempt));
            log(QStringLiteral("retry %1/%2 after ").arg(attempt + 1).arg(kRequestAttempts) + lastError);
        }
    }
    throw Failure(QStringLiteral("Graph request failed after %1 tries: ").arg(kRequestAttempts) + lastError);
}

} // namespace morvell
