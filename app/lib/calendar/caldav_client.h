#pragma once

#include "net/http.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace morvell {

// Where and as whom to reach a CalDAV server. The password goes into the Authorization header
// of each request and nowhere else.
struct CaldavAccount {
    QString url; // the server root or a collection
    QString user;
    QString password;
    QString caFile; // an extra CA to trust, beside the system's
};

// A collection found on the server.
struct CaldavCollection {
    QString url;
    QString displayName;
    bool holdsTasks = false;
    bool offersSyncCollection = false;
};

// One member of a collection: its path on the server (decoded) and version. Members are named by
// such paths everywhere here.
struct CaldavMember {
    QString href;
    QByteArray etag;
};

// A member's text, as GET or calendar-multiget gives it.
struct CaldavObject {
    QString href;
    QByteArray etag;
    QByteArray data;
};

// What changed in a collection since a sync token (RFC 6578).
struct CaldavChanges {
    QString token;
    QList<CaldavMember> changed;
    QList<QString> removed;
};

// The answer of a conditional write: any 2xx is success; 412 the version changed or the member
// exists; 404 the member is gone.
struct CaldavWrite {
    int status = 0;
    QByteArray etag; // when the server sent one

    bool ok() const { return status >= 200 && status < 300; }
};

// WebDAV and CalDAV requests to one server (RFC 4918, 4791, 6578, 6764's discovery steps).
// HTTPS with the certificate checked; plain http only to a loopback address. Every href the server
// names must stay on the origin of the account's address; an answer is capped in size.
class CaldavClient {
public:
    // Throws Failure for an address this client refuses (scheme, host, a CA file without a CA).
    explicit CaldavClient(CaldavAccount account);
    ~CaldavClient();

    // What `url` is: the collection itself, or the task collections found from it through the
    // principal and its calendar home. Empty when nothing there holds tasks.
    QCoro::Task<QList<CaldavCollection>> discover(QString url);
    // The calendar homes the last discovery went through, where a new task list can be made.
    const QList<QString> &homes() const { return m_homes; }
    // The collection at `url`, or none when nothing is there (404).
    QCoro::Task<std::optional<CaldavCollection>> collection(QString url);
    // Creates a collection of to-dos only at `url`.
    QCoro::Task<> makeCalendar(QString url, QString displayName);

    QCoro::Task<CaldavWrite> create(QString href, QByteArray data);
    QCoro::Task<CaldavWrite> update(QString href, QByteArray etag, QByteArray data);
    // The member, or none when it is gone.
    QCoro::Task<std::optional<CaldavObject>> get(QString href);

    // The changes since `token` (empty: every member). None when the server cannot list changes
    // (no sync-collection) or no longer knows the token: the caller lists the members instead.
    QCoro::Task<std::optional<CaldavChanges>> changesSince(QString collection, QString token);
    // Every member of the collection with its version (PROPFIND getetag).
    QCoro::Task<QList<CaldavMember>> members(QString collection);
    // The texts of `hrefs`, in batches.
    QCoro::Task<QList<CaldavObject>> fetch(QString collection, QList<QString> hrefs);

    // The requests sent so far.
    int requests() const { return m_requests; }
    // The address of `href` (as a server writes it: a path or a URL) on this server; throws Failure
    // when it leaves the account's origin.
    QUrl resolve(const QString &href) const;
    // Its decoded path, the name of a member.
    QString pathOf(const QString &href) const;
    // The address of a member's path.
    QUrl urlOf(const QString &path) const;

    // Responses larger than this are refused.
    static constexpr qint64 kMaxResponseBytes = 64 * 1024 * 1024;

private:
    QCoro::Task<HttpResponse> request(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body);
    QCoro::Task<HttpResponse> xmlRequest(QByteArray method, QUrl url, QByteArray depth, QByteArray body);

    CaldavAccount m_account;
    QUrl m_origin;
    QByteArray m_authorization;
    std::unique_ptr<HttpClient> m_http;
    int m_requests = 0;
    QList<QString> m_homes;
};

// The address of `url` as a collection's: its path ends with "/".
QString collectionUrl(const QString &url);

} // namespace morvell
