/*
 * Performs HTTP requests over one QNetworkAccessManager and turns each finished reply into an
 * HttpResponse, alongside the helpers the REST sources share: form encoding, charset decoding,
 * JSON parsing, retry timing and service origins. Each request method first checks that the client
 * is open. It then builds the request with makeRequest, wraps the reply in ReplyPtr and hands it
 * to finish. finish awaits the end, raises Failure for time-outs, oversize answers and transport
 * errors, and copies status and headers. send always passes finish a positive cap, so its answer
 * lands in bytes; get and postForm pass none and get decoded text in body.
 */
#include "http.h"

#include "core/errors.h"
#include "platform/config.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <limits>
#include <memory>

namespace morvell {

namespace {

// The frame of a finished request may outlive its client (and the client's replies), so the
// reply is held by a guarded pointer.
struct ReplyPtr {
    // The destructor schedules the reply's deletion unless it was destroyed first, for example
    // with the manager on close(); the QPointer then reads null.
    explicit ReplyPtr(QNetworkReply *reply) : m_reply(reply) {}
    // Leaves the source null, so only the moved-to holder calls deleteLater.
    ReplyPtr(ReplyPtr &&other) noexcept : m_reply(std::exchange(other.m_reply, nullptr)) {}
    ReplyPtr(const ReplyPtr &) = delete;
    ~ReplyPtr()
    {
        if (m_reply)
            m_reply->deleteLater();
    }
    QNetworkReply *get() const { return m_reply; }
    QNetworkReply *operator->() const { return m_reply; }

private:
    QPointer<QNetworkReply> m_reply;
};

QNetworkRequest makeRequest(const QString &url)
{
    // TolerantMode lets a raw space or stray character through instead of yielding an invalid
    // QUrl.
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // A 3xx then ends the request and reaches the caller as its status, with Location among the
    // headers.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

bool isTransportError(QNetworkReply::NetworkError error)
{
    // 1-199: connection and proxy errors (a reset in the middle of the body among them). The
    // other ranges mirror HTTP statuses, which the caller judges.
    const int code = int(error);
    return code >= 1 && code < 200;
}

// A maxBytes of 0 means no cap and a text body; any positive value keeps the raw bytes and aborts
// the reply once the answer passes that many.
QCoro::Task<HttpResponse> finish(ReplyPtr reply, std::chrono::milliseconds timeout, qint64 maxBytes = 0)
{
    // An answer past the cap is cut off as it arrives, not read whole first.
    auto tooLarge = std::make_shared<bool>(false);
    if (maxBytes > 0) {
        QNetworkReply *raw = reply.get();
        QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                         [raw, maxBytes, tooLarge](qint64 received, qint64) {
                             // The flag keeps abort() to one call while downloadProgress keeps
                             // firing. Example: with a 1 MiB cap, the first report above 1048576
                             // received bytes aborts, the reply finishes, and the wait below
                             // returns.
                             if (received > maxBytes && !*tooLarge) {
                                 *tooLarge = true;
                                 raw->abort();
                             }
                         });
    }
    const bool done = co_await qCoro(reply.get()).waitForFinished(timeout);
    // Checked before `done` because the abort makes the reply finish, so an oversize answer would
    // otherwise pass as complete.
    if (*tooLarge)
        throw Failure(QStringLiteral("The answer of %1 is larger than %2 MiB")
                          .arg(reply->url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo))
                          .arg(maxBytes / (1024 * 1024)));
    if (!done) {
        // The reply is still running after a time-out; aborting stops the transfer before ReplyPtr
        // schedules its deletion.
        reply->abort();
        throw Failure(QStringLiteral("Request timed out after %1 s: %2")
                          .arg(timeout.count() / 1000)
                          .arg(reply->url().toString(QUrl::RemoveQuery)));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer arrived at all; a transport error with a status, such as a
    // reset mid-body, also fails, while errors mirroring a 4xx or 5xx pass and leave the status to
    // the caller.
    if (!status.isValid() || isTransportError(reply->error()))
        throw Failure(reply->errorString());
    HttpResponse response;
    response.status = status.toInt();
    // Carries no charset, so an answer without Content-Type decodes as Latin-1.
    QByteArray contentType = "application/octet-stream";
    // Names are stored lower-cased for exact matching in header(); a repeated Content-Type lets
    // the last one decide.
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        response.headers.append({name.toLower(), value});
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            contentType = value;
    }
    if (maxBytes > 0)
        response.bytes = reply->readAll();
    else
        response.body = decodeBody(reply->readAll(), contentType);
    co_return response;
}

} // namespace

// Returns the first match. `lowerName` must be lower case, because the stored names are.
QByteArray HttpResponse::header(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

HttpClient::HttpClient() : m_manager(std::make_unique<QNetworkAccessManager>())
{
}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::get(QString url, HttpHeaders headers, std::chrono::milliseconds timeout)
{
    if (!m_manager)
        throw Failure(QStringLiteral("HTTP client is closed"));
    QNetworkRequest request = makeRequest(url);
    // setRawHeader replaces an earlier value of the same name, so a duplicate name in `headers`
    // keeps its last value.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    ReplyPtr reply(m_manager->get(request));
    co_return co_await finish(std::move(reply), timeout);
}

QCoro::Task<HttpResponse> HttpClient::postForm(QString url, FormFields fields, std::chrono::milliseconds timeout)
{
    if (!m_manager)
        throw Failure(QStringLiteral("HTTP client is closed"));
    QNetworkRequest request = makeRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded; charset=UTF-8"));
    ReplyPtr reply(m_manager->post(request, encodeForm(fields)));
    co_return co_await finish(std::move(reply), timeout);
}

QCoro::Task<HttpResponse> HttpClient::send(QByteArray method, QString url, HttpHeaders headers, QByteArray body,
                                           std::chrono::milliseconds timeout)
{
    if (!m_manager)
        throw Failure(QStringLiteral("HTTP client is closed"));
    QNetworkRequest request = makeRequest(url);
    // The extra CAs are added to a copy of the default TLS configuration on each send; get and
    // postForm use the default configuration unchanged.
    if (!m_extraCas.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_extraCas);
        request.setSslConfiguration(tls);
    }
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    ReplyPtr reply(m_manager->sendCustomRequest(request, method, body));
    // Without a cap the body would be decoded as text; send's callers read bytes.
    co_return co_await finish(std::move(reply), timeout,
                              m_maxResponseBytes > 0 ? m_maxResponseBytes : std::numeric_limits<qint64>::max());
}

void HttpClient::addCaFile(const QString &path)
{
    const QList<QSslCertificate> found = QSslCertificate::fromPath(path, QSsl::Pem);
    // A file without certificates throws and leaves the trusted set unchanged; otherwise
    // certificates accumulate across calls.
    if (found.isEmpty())
        throw Failure(QStringLiteral("No CA certificate found in ") + path);
    m_extraCas += found;
}

void HttpClient::close()
{
    // Destroys the manager and the replies it owns; the ReplyPtr guards then read null.
    m_manager.reset();
}

QByteArray queryComponent(const QString &text)
{
    // toPercentEncoding escapes "%" itself, so every %20 left in the output was a space.
    return text.toUtf8().toPercentEncoding().replace("%20", "+");
}

QByteArray encodeForm(const FormFields &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        // Example: {("q","a b"), ("n","1")} gives "q=a+b&n=1"; an empty list gives an empty body.
        body += queryComponent(name) + '=' + queryComponent(value);
    }
    return body;
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    // Example: `text/html; charset="utf-8"` yields media type text/html and charset utf-8 once the
    // quotes are stripped.
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    QByteArray charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        if (parameter.toLower().startsWith("charset="))
            charset = parameter.mid(8).trimmed().replace('"', "");
    }
    if (charset.isEmpty() && mediaType == "application/json")
        charset = "UTF-8";
    const auto encoding = QStringConverter::encodingForName(charset.constData());
    // An empty charset and a name Qt cannot map both end in Latin-1, which maps every byte to one
    // character and cannot fail.
    if (charset.isEmpty() || !encoding)
        return QString::fromLatin1(body);
    QStringDecoder decoder(*encoding);
    return decoder.decode(body);
}

QJsonObject parseJsonObject(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure(QStringLiteral("Invalid JSON: ") + error.errorString());
    if (!document.isObject())
        throw Failure(QStringLiteral("Invalid JSON: expected an object"));
    return document.object();
}

bool isRetryableStatus(int status)
{
    // 429 and every status from 500 up count; other 4xx statuses are final.
    return status == 429 || status >= 500;
}

std::optional<std::chrono::seconds> retryHint(const HttpResponse &response)
{
    const QByteArray value = response.header("retry-after").trimmed();
    // Only bare digits count, so a date, "-1" or "1.5" gives no hint and the caller falls back to
    // backoffPause.
    if (value.isEmpty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qlonglong seconds = value.toLongLong(&ok);
    // Example: "0" gives 1 s and "120" gives 30 s; digits too many for a qlonglong fail toLongLong
    // and also give 30 s.
    return std::chrono::seconds(ok ? std::clamp<qlonglong>(seconds, 1, 30) : 30);
}

std::chrono::milliseconds backoffPause(int attempt)
{
    // Attempt 0 waits 500 ms, 1 waits 1 s, 2 waits 2 s.
    return std::chrono::milliseconds(500) * (1 << attempt);
}

Sleeper realSleeper()
{
    return [](std::chrono::milliseconds length) -> QCoro::Task<> { co_await QCoro::sleepFor(length); };
}

QString serviceOrigin(const QString &key, const QString &defaultHost)
{
    const QString value = config::value(key, defaultHost);
    const QUrl url(value.contains(QLatin1String("://")) ? value : QStringLiteral("https://") + value);
    if (!url.isValid() || url.host().isEmpty())
        throw Failure(QStringLiteral("Invalid service host for ") + key + QStringLiteral(": ") + value);
    if (url.scheme() == QLatin1String("http") && !config::isLoopbackHost(url.host()))
        throw Failure(QStringLiteral("Plain http is allowed for loopback hosts only: ") + value);
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        throw Failure(QStringLiteral("Unsupported scheme for ") + key + QStringLiteral(": ") + value);
    return url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
}

} // namespace morvell
