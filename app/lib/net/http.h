#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace morvell {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;
using FormFields = QList<QPair<QString, QString>>;

// A whole answer. A status is never a failure; the caller judges it.
struct HttpResponse {
    int status = 0;
    // Names in lower case.
    HttpHeaders headers;
    QString body;
    // The body as it came, for send(), whose callers read XML and calendar data themselves (body
    // stays empty then).
    QByteArray bytes;

    // First value of the header `lowerName`; null when absent.
    QByteArray header(const QByteArray &lowerName) const;
};

inline constexpr std::chrono::milliseconds kNoTimeout{-1};

// GET and form POST over QNetworkAccessManager. Transport failures (no connection, TLS, reset,
// the caller's time-out) raise Failure. Redirects are not followed, so a bearer token never
// travels to a host the caller did not name.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // `url` is parsed leniently: a space becomes %20, existing escapes stay.
    QCoro::Task<HttpResponse> get(QString url, HttpHeaders headers, std::chrono::milliseconds timeout);
    // Body application/x-www-form-urlencoded; charset=UTF-8, fields in the given order.
    QCoro::Task<HttpResponse> postForm(QString url, FormFields fields, std::chrono::milliseconds timeout);
    // Any method with any body (WebDAV's PROPFIND, REPORT, MKCALENDAR, PUT…); the answer in
    // `bytes`. An answer longer than the cap set below raises Failure instead.
    QCoro::Task<HttpResponse> send(QByteArray method, QString url, HttpHeaders headers, QByteArray body,
                                   std::chrono::milliseconds timeout);
    // Trusts the CA certificates of the PEM file `path` beside the system's (a private or test
    // server). Throws Failure when the file holds none.
    void addCaFile(const QString &path);
    // The longest answer send() reads; 0: no cap.
    void setMaxResponseBytes(qint64 bytes) { m_maxResponseBytes = bytes; }
    // The client cannot be used afterwards.
    void close();

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QList<QSslCertificate> m_extraCas;
    qint64 m_maxResponseBytes = 0;
};

// URL query-component encoding: letters, digits and "-._~" stay, a space becomes "+", every
// other UTF-8 byte a %XX escape with upper-case hex digits.
QByteArray queryComponent(const QString &text);
QByteArray encodeForm(const FormFields &fields);

// The body as text by the charset of `contentType`: UTF-8 for application/json without one,
// ISO-8859-1 for everything else without one or with a charset Qt does not know.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

// Throws Failure when `text` is not a JSON object.
QJsonObject parseJsonObject(const QString &text);

// The retry rules the REST sources share: 4 attempts; a "retry-after" that is a whole number of
// seconds, clamped to 1..30 (a date counts as no hint); otherwise 0.5 s, 1 s, 2 s.
inline constexpr int kRequestAttempts = 4;
inline constexpr std::chrono::seconds kRequestTimeout{30};
bool isRetryableStatus(int status);
std::optional<std::chrono::seconds> retryHint(const HttpResponse &response);
std::chrono::milliseconds backoffPause(int attempt);

// Waits for a retry or back-off pause; tests pass one that only records the length.
using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
Sleeper realSleeper();

// The origin ("https://host[:port]") of a service whose host is the configuration value `key`.
// The value is a host name with an optional port, or a full origin; plain http is accepted for
// loopback hosts only (tests and local fakes).
QString serviceOrigin(const QString &key, const QString &defaultHost);

} // namespace morvell
