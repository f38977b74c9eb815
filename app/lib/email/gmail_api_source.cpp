/*
 * Reads one Gmail account over the Gmail REST API, using the OAuth sign-in and token refresh it
 * inherits. Every call goes through get, which adds the bearer token, retries through
 * getWithRetry, and turns error answers into Failures with readable text. fetchRecent first lists
 * every matching message id page by page. It then yields each message in that order: a marker for
 * stored ones, and a full GET turned into an EmailMessage by toEmail for the rest. toEmail picks
 * the body with partByMime and decode, and reads the headers it needs through headerValue.
 */
#include "gmail_api_source.h"

#include "core/errors.h"
#include "core/log.h"
#include "normalize.h"
#include "oauth/oauth_loopback.h"

#include <QJsonArray>
#include <QSet>
#include <limits>

namespace morvell {

namespace {

const QString kApiHostKey = QStringLiteral("gmail.api.host");
const QString kApiHost = QStringLiteral("gmail.googleapis.com");
const QString kBase = QStringLiteral("/gmail/v1/users/me");

// Ids missing from the list rank 99, after all seven named ones; the stable sort in labels keeps
// them in server order among themselves.
int systemRank(const QString &id)
{
    static const QStringList order = {QStringLiteral("INBOX"), QStringLiteral("STARRED"), QStringLiteral("IMPORTANT"),
                                      QStringLiteral("SENT"),  QStringLiteral("DRAFT"),   QStringLiteral("SPAM"),
                                      QStringLiteral("TRASH")};
    const qsizetype rank = order.indexOf(id);
    return rank < 0 ? 99 : int(rank);
}

// Header names are matched without regard to case and the first match wins; an absent header gives
// an empty string.
QString headerValue(const QJsonArray &headers, const QString &name)
{
    const QString wanted = name.toLower();
    for (const QJsonValue &header : headers) {
        const QJsonObject entry = header.toObject();
        if (entry.value(QStringLiteral("name")).toString().toLower() == wanted)
            return entry.value(QStringLiteral("value")).toString();
    }
    return {};
}

Timestamp internalDate(const QJsonValue &value)
{
    // Gmail sends the milliseconds as a JSON string.
    // A value the microsecond count cannot hold is as good as absent.
    bool ok = false;
    // The limit keeps ms * 1000 inside qint64, so the multiplication below cannot overflow; an
    // unparsable value also falls back to the current local time.
    const qint64 ms = value.toString().toLongLong(&ok);
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
    if (!ok || ms > limit || ms < -limit)
        return Timestamp::nowLocal();
    const Timestamp date = Timestamp::fromMicrosecondsSinceEpoch(ms * 1000, false);
    return date.isValid() ? date : Timestamp::nowLocal();
}

} // namespace

GmailApiSource::GmailApiSource(std::shared_ptr<Account> account, std::shared_ptr<HttpClient> client,
                               OAuthProvider provider, Sleeper sleeper)
    : OAuthSourceBase(
          std::move(account), std::move(provider), std::move(sleeper), QStringLiteral("gmail"),
          QStringLiteral("Gmail is not configured \u2014 add your OAuth client id in lib/oauth/oauth_config "
                         "(see README).")),
      m_client(std::move(client))
{
}

QCoro::Task<QList<MailLabel>> GmailApiSource::labels()
{
    const QJsonObject answer = co_await get(apiUrl(QStringLiteral("/labels")));
    QList<QPair<QString, QString>> system;
    QList<QPair<QString, QString>> user;
    for (const QJsonValue &value : answer.value(QStringLiteral("labels")).toArray()) {
        const QJsonObject label = value.toObject();
        const QString id = label.value(QStringLiteral("id")).toString();
        // These ids are left out of the list entirely, so the user cannot choose them as a label
        // to sync.
        if (id == QLatin1String("CHAT") || id == QLatin1String("UNREAD") || id.startsWith(QLatin1String("CATEGORY_")))
            continue;
        QString name = label.value(QStringLiteral("name")).toString(id);
        // An all-capitals name such as "INBOX" becomes "Inbox"; mixed-case user names are kept as
        // they are.
        if (name == name.toUpper())
            name = name.left(1) + name.mid(1).toLower();
        const QString type = label.value(QStringLiteral("type")).toString(QStringLiteral("user"));
        (type == QLatin1String("system") ? system : user).append({id, name});
    }
    std::stable_sort(system.begin(), system.end(),
                     [](const auto &a, const auto &b) { return systemRank(a.first) < systemRank(b.first); });
    std::stable_sort(user.begin(), user.end(),
                     [](const auto &a, const auto &b) { return a.second.toLower() < b.second.toLower(); });
    QList<MailLabel> result;
    // System labels come first, ranked by systemRank, then user labels in case-insensitive name
    // order.
    for (const auto &[id, name] : system + user)
        result.append(MailLabel{id, name});
    co_return result;
}

QCoro::AsyncGenerator<EmailMessage> GmailApiSource::fetchRecent(QString labelId, std::optional<int> windowDays,
                                                                std::function<void(int)> onTotal, StoredMessages stored)
{
    // All ids are gathered before any message is fetched, so onTotal can report the whole window
    // before the first message is yielded.
    QStringList ids;
    QString pageToken;
    QSet<QString> seenTokens;
    do {
        // A page holds up to 100 ids; windowDays 7 adds q=newer_than:7d, percent-encoded like the
        // other values.
        QString query = QStringLiteral("maxResults=100&labelIds=") + QString::fromLatin1(queryComponent(labelId));
        if (windowDays)
            query += QStringLiteral("&q=") +
                     QString::fromLatin1(queryComponent(QStringLiteral("newer_than:%1d").arg(*windowDays)));
        if (!pageToken.isEmpty())
            query += QStringLiteral("&pageToken=") + QString::fromLatin1(queryComponent(pageToken));
        const QJsonObject page = co_await get(apiUrl(QStringLiteral("/messages?") + query));
        for (const QJsonValue &entry : page.value(QStringLiteral("messages")).toArray())
            ids << entry.toObject().value(QStringLiteral("id")).toString();
        pageToken = page.value(QStringLiteral("nextPageToken")).toString();
        // A token seen before would list the same pages for ever.
        if (!pageToken.isEmpty() && seenTokens.contains(pageToken))
            throw Failure(
                QStringLiteral("Gmail API sent a page token it had sent before; the message list does not end."));
        // The empty token of the last page is inserted too, but by then the loop is ending.
        seenTokens.insert(pageToken);
    } while (!pageToken.isEmpty());

    log(QStringLiteral("label=") + labelId + QStringLiteral(" window=") +
        (windowDays ? QString::number(*windowDays) : QStringLiteral("null")) + QStringLiteral(" fetched=") +
        QString::number(ids.size()));
    // The count includes ids that will come back as stored markers, because it is taken before
    // they are filtered.
    if (onTotal)
        onTotal(int(ids.size()));

    int skipped = 0;
    const std::shared_ptr<Account> account = this->account();
    for (const QString &id : std::as_const(ids)) {
        // A stored message keeps its row: no GET for it.
        if (const QString storedId = normalize::messageId(*account, id); stored.ids.contains(storedId)) {
            co_yield storedMarker(storedId);
            continue;
        }
        std::optional<EmailMessage> message;
        try {
            const QString url = apiUrl(QStringLiteral("/messages/") + QString::fromLatin1(QUrl::toPercentEncoding(id)) +
                                       QStringLiteral("?format=full"));
            const QJsonObject answer = co_await get(url);
            message = toEmail(*account, id, answer, labelId);
        } catch (const StaleTokenException &) {
            // A dead token fails every message that follows: that ends the sync, it is no skip.
            throw;
        } catch (const std::exception &e) {
            // Any other error, such as a bad base64 body or an HTTP failure, only skips this one
            // message and the stream goes on.
            log(QStringLiteral("skipped ") + id + QStringLiteral(": ") + errorText(e));
            ++skipped;
        }
        if (message)
            co_yield *message;
    }
    if (skipped > 0)
        log(QStringLiteral("%1 message(s) skipped").arg(skipped));
}

QCoro::Task<> GmailApiSource::disconnect()
{
    // Only the in-memory access token is dropped; the refresh token stays on the account, so a
    // later connect can restore the session silently.
    m_accessToken = QString();
    m_client->close();
    co_return;
}

EmailMessage GmailApiSource::toEmail(const Account &account, const QString &id, const QJsonObject &answer,
                                     const QString &labelId)
{
    // The body falls back in order: the text/plain part, then the HTML part turned into text, then
    // Gmail's snippet.
    const QJsonObject payload = answer.value(QStringLiteral("payload")).toObject();
    const QJsonArray headers = payload.value(QStringLiteral("headers")).toArray();
    const QString html = partByMime(payload, QStringLiteral("text/html"));
    QString body = partByMime(payload, QStringLiteral("text/plain"));
    if (body.isEmpty() && !html.isEmpty())
        body = normalize::htmlToText(html);
    if (body.isEmpty())
        body = answer.value(QStringLiteral("snippet")).toString();

    EmailMessage message;
    message.id = normalize::messageId(account, id);
    message.account = account.label();
    message.sender = normalize::senderOrFallback(headerValue(headers, QStringLiteral("From")));
    message.subject = normalize::subjectOrFallback(headerValue(headers, QStringLiteral("Subject")));
    message.body = normalize::capBody(body).trimmed();
    // internalDate is Gmail's received time and sets the instant; the Date header below adds only
    // the sender's offset.
    message.date = internalDate(answer.value(QStringLiteral("internalDate")));
    // The Date header's offset: the sender's calendar day decides what "tomorrow" means.
    if (const std::optional<int> offset = normalize::dateHeaderOffset(headerValue(headers, QStringLiteral("Date"))))
        message.date = message.date.withSenderOffset(*offset);
    // HTML over the cap is not kept, but the body above may still have been taken from it.
    message.html = html.size() > normalize::kHtmlCap ? QString() : html;
    message.label = labelId;
    message.extracted = false;
    message.messageId = normalize::internetMessageId(headerValue(headers, QStringLiteral("Message-ID")));
    return message;
}

QString GmailApiSource::partByMime(const QJsonObject &part, const QString &mimeType)
{
    const QJsonObject body = part.value(QStringLiteral("body")).toObject();
    // A matching part with no data falls through to its children. A match that decodes to empty
    // text counts as not found, so the search goes on to later siblings.
    if (part.value(QStringLiteral("mimeType")).toString() == mimeType && body.contains(QStringLiteral("data")))
        return decode(body.value(QStringLiteral("data")).toString());
    for (const QJsonValue &child : part.value(QStringLiteral("parts")).toArray()) {
        const QString found = partByMime(child.toObject(), mimeType);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString GmailApiSource::decode(const QString &data)
{
    QByteArray base64 = data.toLatin1();
    // This maps base64url to standard base64 and pads to a multiple of four: 10 characters get (4
    // - 2) % 4 = 2 '=' signs, and 12 get none.
    base64.replace('-', '+').replace('_', '/');
    base64.append((4 - base64.size() % 4) % 4, '=');
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw Failure(QStringLiteral("Invalid base64 body"));
    return QString::fromUtf8(*decoded);
}

QCoro::Task<> GmailApiSource::loadProfile()
{
    const QJsonObject profile = co_await get(apiUrl(QStringLiteral("/profile")));
    const QJsonValue address = profile.value(QStringLiteral("emailAddress"));
    // A profile without a string address leaves the account's email unchanged.
    if (address.isString())
        account()->email = address.toString();
}

QCoro::Task<QJsonObject> GmailApiSource::get(QString url)
{
    const HttpResponse response = co_await getWithRetry(url);
    // getWithRetry returns only statuses it does not retry, so anything other than 200 here is
    // final. Two known 403 bodies get setup advice; every other status is reported with its raw
    // body.
    if (response.status == 200)
        co_return parseJsonObject(response.body);
    log(QStringLiteral("body: ") + response.body);
    const QString &body = response.body;
    if (response.status == 403 &&
        (body.contains(QLatin1String("SERVICE_DISABLED")) || body.contains(QLatin1String("has not been used"))))
        throw Failure(QStringLiteral("Gmail API is not enabled for this Google Cloud project \u2014 enable it in "
                                     "APIs & Services \u2192 Library."));
    if (response.status == 403 && body.contains(QLatin1String("ACCESS_TOKEN_SCOPE_INSUFFICIENT")))
        throw Failure(QStringLiteral("Sign-in did not grant Gmail read access \u2014 approve the Gmail permission on "
                                     "the consent screen."));
    throw Failure(QStringLiteral("Gmail API %1: ").arg(response.status) + body);
}

QCoro::Task<HttpResponse> GmailApiSource::getWithRetry(QString url)
{
    // The 401 refresh happens at most once per request, and that attempt still counts toward
    // kRequestAttempts.
    bool refreshed = false;
    QString lastError;
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        bool retryAtOnce = false;
        try {
            const HttpHeaders headers = {{"Authorization", "Bearer " + m_accessToken.toUtf8()},
                                         {"Accept", "application/json"}};
            const HttpResponse response = co_await m_client->get(url, headers, kRequestTimeout);
            if (response.status == 401 && !refreshed) {
                refreshed = true;
                log(QStringLiteral("access token expired \u2014 refreshing"));
                co_await silentRefresh();
                continue;
            }
            if (!isRetryableStatus(response.status))
                co_return response;
            lastError = Failure(QStringLiteral("HTTP %1").arg(response.status)).text();
            const auto hint = retryHint(response);
            // A server hint replaces the backoff pause, but on the last attempt neither is slept,
            // since no retry follows.
            if (hint && attempt < kRequestAttempts - 1) {
                co_await m_sleep(*hint);
                retryAtOnce = true;
            }
        } catch (const Failure &failure) {
            lastError = failure.text();
        }
        if (retryAtOnce)
            continue;
        // With kRequestAttempts 3, attempts 0 and 1 pause with backoffPause(0) and
        // backoffPause(1); attempt 2 fails straight through to the throw.
        if (attempt < kRequestAttempts - 1) {
            log(QStringLiteral("retry %1/%2 after ").arg(attempt + 1).arg(kRequestAttempts) + lastError);
            co_await m_sleep(backoffPause(attempt));
        }
    }
    throw Failure(QStringLiteral("Gmail request failed after %1 tries: ").arg(kRequestAttempts) + lastError);
}

QString GmailApiSource::apiUrl(const QString &pathAndQuery) const
{
    // serviceOrigin reads the host from the "gmail.api.host" setting, falling back to the public
    // Gmail host.
    return serviceOrigin(kApiHostKey, kApiHost) + kBase + pathAndQuery;
}

} // namespace morvell
