/*
 * Talks to a CalDAV server for task lists. It writes WebDAV XML request bodies, sends them with
 * Basic authorization through an HttpClient, and parses 207 multistatus answers into DavResponse
 * records. The constructor checks the address and fixes the origin, and resolve refuses any href
 * the server names outside that origin. discover finds collections holding to-dos through the
 * address, the principal and the calendar homes. changesSince reads a sync-collection report, or
 * gives nullopt when none is offered, in which case members lists hrefs with etags. fetch reads
 * to-do data in batches, and create and update write with If-None-Match and If-Match
 * preconditions.
 */
#include "caldav_client.h"

#include "core/errors.h"
#include "platform/config.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <chrono>

namespace morvell {

namespace {

using namespace std::chrono_literals;
// Passed with every send, so each request waits at most a minute.
constexpr auto kTimeout = 60s;
// hrefs per calendar-multiget: a few hundred to-dos make an answer of a few hundred KiB.
constexpr qsizetype kFetchBatch = 200;

// Compared against namespaceUri() while parsing, and declared with the d and c prefixes when
// writing.
const QString kDav = QStringLiteral("DAV:");
const QString kCaldav = QStringLiteral("urn:ietf:params:xml:ns:caldav");

// One <response> of a multistatus answer, with what its successful propstats held.
struct DavResponse {
    QString href;
    int status = 0; // of the response itself (sync-collection's removed members), else 0
    // Kept as the server wrote it apart from trimming, and sent back unchanged in If-Match.
    QByteArray etag;
    QByteArray calendarData;
    QString displayName;
    QSet<QString> resourceTypes; // local names: collection, calendar…
    QSet<QString> components;    // VTODO, VEVENT… (empty: not stated)
    QSet<QString> reports;       // local names of the supported reports
    QString principal;           // current-user-principal's href
    QStringList homes;           // calendar-home-set's hrefs
};

struct Multistatus {
    QList<DavResponse> responses;
    // Empty unless the answer came from a sync-collection report that carries a token.
    QString syncToken;
};

// A line without a numeric second field gives 0, which no 2xx check accepts.
int statusCode(const QString &line)
{
    // "HTTP/1.1 404 Not Found"
    return line.trimmed().section(QLatin1Char(' '), 1, 1).toInt();
}

// Reads one <prop> (the reader on its start) into `into`.
void readProp(QXmlStreamReader &xml, DavResponse &into)
{
    // Each branch must consume its whole element, by reading its text or skipping it, so the loop
    // stays on the children of prop.
    while (xml.readNextStartElement()) {
        const QStringView ns = xml.namespaceUri();
        const QStringView name = xml.name();
        if (ns == kDav && name == u"getetag") {
            into.etag = xml.readElementText().trimmed().toUtf8();
        } else if (ns == kCaldav && name == u"calendar-data") {
            into.calendarData = xml.readElementText().toUtf8();
        } else if (ns == kDav && name == u"displayname") {
            into.displayName = xml.readElementText().trimmed();
        } else if (ns == kDav && name == u"resourcetype") {
            while (xml.readNextStartElement()) {
                // Local names only, with the namespace ignored.
                into.resourceTypes.insert(xml.name().toString());
                xml.skipCurrentElement();
            }
        } else if (ns == kCaldav && name == u"supported-calendar-component-set") {
            while (xml.readNextStartElement()) {
                if (xml.name() == u"comp")
                    into.components.insert(xml.attributes().value(QStringLiteral("name")).toString().toUpper());
                xml.skipCurrentElement();
            }
        } else if (ns == kDav && name == u"supported-report-set") {
            // supported-report / report / <the report>
            while (xml.readNextStartElement()) {
                // Three nested loops walk supported-report, then report, then the report element.
                // Each loop ends at its element's close, so no skip is needed between levels.
                while (xml.readNextStartElement()) {
                    while (xml.readNextStartElement()) {
                        into.reports.insert(xml.name().toString());
                        xml.skipCurrentElement();
                    }
                }
            }
        } else if (ns == kDav && name == u"current-user-principal") {
            while (xml.readNextStartElement()) {
                if (xml.name() == u"href")
                    into.principal = xml.readElementText().trimmed();
                else
                    xml.skipCurrentElement();
            }
        } else if (ns == kCaldav && name == u"calendar-home-set") {
            while (xml.readNextStartElement()) {
                if (xml.name() == u"href")
                    into.homes << xml.readElementText().trimmed();
                else
                    xml.skipCurrentElement();
            }
        } else {
            xml.skipCurrentElement();
        }
    }
}

Multistatus parseMultistatus(const QByteArray &body)
{
    Multistatus result;
    QXmlStreamReader xml(body);
    // The first element must be DAV multistatus, otherwise the answer is refused before any
    // response is read.
    if (!xml.readNextStartElement() || xml.name() != u"multistatus" || xml.namespaceUri() != kDav)
        throw Failure(QStringLiteral("the CalDAV server sent an answer that is not a WebDAV multistatus"));
    while (xml.readNextStartElement()) {
        // The top-level sync-token is matched by local name only, unlike the namespaced checks in
        // readProp.
        if (xml.name() == u"sync-token") {
            result.syncToken = xml.readElementText().trimmed();
            continue;
        }
        if (xml.name() != u"response") {
            xml.skipCurrentElement();
            continue;
        }
        DavResponse response;
        while (xml.readNextStartElement()) {
            if (xml.name() == u"href") {
                response.href = xml.readElementText().trimmed();
            } else if (xml.name() == u"status") {
                // A response-level status, as a 404 for a member that sync-collection reports
                // removed.
                response.status = statusCode(xml.readElementText());
            } else if (xml.name() == u"propstat") {
                // The properties of a failed propstat (404: not there) count as absent.
                DavResponse props;
                // Stays 0 when the propstat has no status, so its properties are dropped.
                int status = 0;
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"prop")
                        readProp(xml, props);
                    else if (xml.name() == u"status")
                        status = statusCode(xml.readElementText());
                    else
                        xml.skipCurrentElement();
                }
                // A successful propstat replaces the whole record while keeping href and response
                // status. When two propstats succeed, only the later one's properties remain.
                if (status >= 200 && status < 300) {
                    props.href = response.href;
                    props.status = response.status;
                    response = props;
                }
            } else {
                xml.skipCurrentElement();
            }
        }
        // Appended even when no propstat succeeded, carrying only its href and status.
        result.responses.append(response);
    }
    // readNextStartElement returns false on malformed XML, so the loops end early and the error is
    // checked only here.
    if (xml.hasError())
        throw Failure(QStringLiteral("the CalDAV server sent XML that cannot be read: ") + xml.errorString());
    return result;
}

// A request body: the XML declaration, then the root element with the DAV and CalDAV prefixes.
struct DavBody {
    // The prefixes are declared before the root starts, so the root and every child use d: or c:.
    DavBody(const QString &ns, const QString &root)
    {
        xml.writeStartDocument();
        xml.writeNamespace(kDav, QStringLiteral("d"));
        xml.writeNamespace(kCaldav, QStringLiteral("c"));
        xml.writeStartElement(ns, root);
    }
    // Closes every open element.
    QByteArray finish()
    {
        xml.writeEndDocument();
        return bytes;
    }

    QByteArray bytes; // before the writer, which writes into it
    // Writes into bytes, which is why finish can return that buffer.
    QXmlStreamWriter xml{&bytes};
};

// The body of a PROPFIND for `props` (pairs of namespace and local name).
QByteArray propfindBody(const QList<QPair<QString, QString>> &props)
{
    // For {getetag}, the body is propfind > prop > empty getetag.
    DavBody body(kDav, QStringLiteral("propfind"));
    body.xml.writeStartElement(kDav, QStringLiteral("prop"));
    for (const auto &[ns, name] : props)
        body.xml.writeEmptyElement(ns, name);
    return body.finish();
}

// The properties asked for every collection, both alone and in a home listing.
const QList<QPair<QString, QString>> kCollectionProps = {
    {kDav, QStringLiteral("resourcetype")},
    {kDav, QStringLiteral("displayname")},
    {kCaldav, QStringLiteral("supported-calendar-component-set")},
    {kDav, QStringLiteral("supported-report-set")},
};

// A calendar stating only VEVENT gives holdsTasks false; one stating no set, or VTODO among
// others, gives true.
CaldavCollection collectionFrom(const DavResponse &response, const QUrl &url)
{
    CaldavCollection found;
    found.url = url.toString();
    found.displayName = response.displayName;
    // A calendar that states no component set takes every kind.
    found.holdsTasks = response.resourceTypes.contains(QStringLiteral("calendar")) &&
                       (response.components.isEmpty() || response.components.contains(QStringLiteral("VTODO")));
    found.offersSyncCollection = response.reports.contains(QStringLiteral("sync-collection"));
    return found;
}

void checkMultistatus(const HttpResponse &response, const QString &what)
{
    // Only 207 is accepted; a plain 200 to a PROPFIND or REPORT is also refused.
    if (response.status != 207)
        throw Failure(QStringLiteral("the CalDAV server answered %1 with HTTP %2").arg(what).arg(response.status));
}

} // namespace

QString collectionUrl(const QString &url)
{
    // "/dav/tasks" becomes "/dav/tasks/"; collections are always addressed with the trailing
    // slash.
    return url.endsWith(QLatin1Char('/')) ? url : url + QLatin1Char('/');
}

CaldavClient::CaldavClient(CaldavAccount account)
    : m_account(std::move(account)), m_http(std::make_unique<HttpClient>())
{
    // Parsed strictly after trimming; an address without a host is refused.
    const QUrl url(m_account.url.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw Failure(QStringLiteral("not a CalDAV address: ") + m_account.url);
    // Plain http is allowed only when config::isLoopbackHost accepts the host; every scheme other
    // than http or https is refused.
    if (url.scheme() == QLatin1String("http")) {
        if (!config::isLoopbackHost(url.host()))
            throw Failure(QStringLiteral("CalDAV over plain http is allowed to this computer only (127.0.0.1, ::1, "
                                         "localhost); use https for ") +
                          url.host());
    } else if (url.scheme() != QLatin1String("https")) {
        throw Failure(QStringLiteral("a CalDAV address starts with https:// (%1)").arg(url.scheme()));
    }
    if (!url.userInfo().isEmpty())
        throw Failure(QStringLiteral("put the CalDAV user name in its own field, not in the address"));
    // Scheme, host and port only; resolve compares against it and urlOf builds on it.
    m_origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Base64 of "user:password" in UTF-8, sent unchanged with every request.
    m_authorization = "Basic " + (m_account.user + QLatin1Char(':') + m_account.password).toUtf8().toBase64();
    // A CA file set on the account takes precedence over the caldav.ca-file setting.
    const QString caFile =
        !m_account.caFile.isEmpty() ? m_account.caFile : config::value(QStringLiteral("caldav.ca-file"), QString());
    if (!caFile.isEmpty())
        m_http->addCaFile(caFile);
    // Caps each response body at kMaxResponseBytes.
    m_http->setMaxResponseBytes(kMaxResponseBytes);
}

CaldavClient::~CaldavClient() = default;

QUrl CaldavClient::resolve(const QString &href) const
{
    // A relative href resolves against the account address. The result must then match the
    // origin's scheme, host and port and carry no user info.
    const QUrl resolved = QUrl(m_account.url).resolved(QUrl(href));
    if (!resolved.isValid() || resolved.scheme() != m_origin.scheme() || resolved.host() != m_origin.host() ||
        resolved.port(-1) != m_origin.port(-1) || !resolved.userInfo().isEmpty())
        throw Failure(QStringLiteral("the CalDAV server named an address on another server (%1); refused")
                          .arg(resolved.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    return resolved;
}

QString CaldavClient::pathOf(const QString &href) const
{
    // The fully decoded path identifies members in the results, independent of how the server
    // escaped it.
    return resolve(href).path(QUrl::FullyDecoded);
}

QUrl CaldavClient::urlOf(const QString &path) const
{
    // Places a decoded path on the origin; pathOf is the reverse.
    QUrl url = m_origin;
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

QCoro::Task<HttpResponse> CaldavClient::request(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body)
{
    // Added here, so every request carries the account's credentials.
    headers.append({QByteArrayLiteral("Authorization"), m_authorization});
    // Counts every request sent through this client.
    ++m_requests;
    HttpResponse response = co_await m_http->send(method, url.toString(QUrl::FullyEncoded), headers, body, kTimeout);
    // Only 401 and 3xx statuses throw here; every other status goes back for the caller to judge.
    if (response.status == 401)
        throw LoginRefused(QStringLiteral("CalDAV sign-in refused for %1 at %2").arg(m_account.user, m_origin.host()));
    if (response.status >= 300 && response.status < 400)
        throw Failure(QStringLiteral("the CalDAV server sent %1 elsewhere (HTTP %2); give the address it names")
                          .arg(url.path())
                          .arg(response.status));
    co_return response;
}

QCoro::Task<HttpResponse> CaldavClient::xmlRequest(QByteArray method, QUrl url, QByteArray depth, QByteArray body)
{
    HttpHeaders headers{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/xml; charset=utf-8")}};
    // An empty depth sends no Depth header, as MKCALENDAR does.
    if (!depth.isEmpty())
        headers.append({QByteArrayLiteral("Depth"), depth});
    co_return co_await request(method, url, headers, body);
}

QCoro::Task<std::optional<CaldavCollection>> CaldavClient::collection(QString url)
{
    // Depth 0 asks about the collection alone, not its members.
    const QUrl at = resolve(collectionUrl(url));
    const HttpResponse response = co_await xmlRequest("PROPFIND", at, "0", propfindBody(kCollectionProps));
    // A plain 404 means no collection, not an error.
    if (response.status == 404)
        co_return std::nullopt;
    checkMultistatus(response, QStringLiteral("the collection's properties"));
    const Multistatus answer = parseMultistatus(response.bytes);
    // Some servers answer a missing collection with a multistatus whose response is the 404.
    if (answer.responses.isEmpty() || answer.responses.first().status == 404)
        co_return std::nullopt;
    co_return collectionFrom(answer.responses.first(), at);
}

QCoro::Task<QList<CaldavCollection>> CaldavClient::discover(QString url)
{
    QList<QPair<QString, QString>> props = kCollectionProps;
    props << qMakePair(kDav, QStringLiteral("current-user-principal"))
          << qMakePair(kCaldav, QStringLiteral("calendar-home-set"));
    const QUrl at = resolve(url);
    HttpResponse response = co_await xmlRequest("PROPFIND", at, "0", propfindBody(props));
    checkMultistatus(response, QStringLiteral("the discovery"));
    // With no response in the answer, value(0) gives an empty record, so nothing below matches and
    // an empty list results.
    DavResponse root = parseMultistatus(response.bytes).responses.value(0);
    // An address that is itself a calendar is returned alone, even when holdsTasks is false; home
    // listings are filtered.
    if (root.resourceTypes.contains(QStringLiteral("calendar")))
        co_return QList<CaldavCollection>{collectionFrom(root, at)};
    // The root, then the principal, name the calendar home.
    if (root.homes.isEmpty() && !root.principal.isEmpty()) {
        // The principal's answer replaces the root's, so its homes are the ones listed.
        response = co_await xmlRequest("PROPFIND", resolve(root.principal), "0", propfindBody(props));
        checkMultistatus(response, QStringLiteral("the principal's properties"));
        root = parseMultistatus(response.bytes).responses.value(0);
    }
    QList<CaldavCollection> found;
    // Rebuilt on every discover from the resolved home addresses.
    m_homes.clear();
    for (const QString &home : root.homes) {
        const QUrl homeUrl = resolve(home);
        m_homes.append(homeUrl.toString());
        // Depth 1 returns the home and its members. Each entry passes through collectionFrom, and
        // only those holding tasks are kept.
        response = co_await xmlRequest("PROPFIND", homeUrl, "1", propfindBody(kCollectionProps));
        checkMultistatus(response, QStringLiteral("the calendar home's listing"));
        for (const DavResponse &member : parseMultistatus(response.bytes).responses) {
            // Each member href is resolved, and so confined to the origin, before becoming the
            // collection's address.
            const CaldavCollection collection = collectionFrom(member, resolve(member.href));
            if (collection.holdsTasks)
                found.append(collection);
        }
    }
    co_return found;
}

QCoro::Task<> CaldavClient::makeCalendar(QString url, QString displayName)
{
    // The body is mkcalendar > set > prop with the display name and a component set allowing VTODO
    // only.
    DavBody made(kCaldav, QStringLiteral("mkcalendar"));
    made.xml.writeStartElement(kDav, QStringLiteral("set"));
    made.xml.writeStartElement(kDav, QStringLiteral("prop"));
    made.xml.writeTextElement(kDav, QStringLiteral("displayname"), displayName);
    made.xml.writeStartElement(kCaldav, QStringLiteral("supported-calendar-component-set"));
    made.xml.writeEmptyElement(kCaldav, QStringLiteral("comp"));
    // The attribute lands on the comp element written just before it.
    made.xml.writeAttribute(QStringLiteral("name"), QStringLiteral("VTODO"));
    // finish closes the component set, prop, set and root in one step.
    const QByteArray body = made.finish();
    // Any 2xx is made: some servers answer 201 with a propstat that refuses a property they set anyway.
    const HttpResponse response = co_await xmlRequest("MKCALENDAR", resolve(collectionUrl(url)), {}, body);
    if (response.status < 200 || response.status >= 300)
        throw Failure(QStringLiteral("the CalDAV server did not create the task list (HTTP %1)").arg(response.status));
}

QCoro::Task<CaldavWrite> CaldavClient::create(QString href, QByteArray data)
{
    HttpHeaders headers{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/calendar; charset=utf-8")}};
    // With If-None-Match *, the server refuses the PUT if something already exists at href. The
    // status comes back to the caller instead of being thrown.
    headers.append({QByteArrayLiteral("If-None-Match"), QByteArrayLiteral("*")});
    const HttpResponse response = co_await request("PUT", urlOf(href), headers, data);
    // The etag is empty when the server sends none.
    co_return CaldavWrite{response.status, response.header("etag")};
}

QCoro::Task<CaldavWrite> CaldavClient::update(QString href, QByteArray etag, QByteArray data)
{
    HttpHeaders headers{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/calendar; charset=utf-8")}};
    // Without a known version the write cannot be checked; the caller fetches one first.
    headers.append({QByteArrayLiteral("If-Match"), etag});
    // If-Match lets the server refuse a write to a version that changed since this etag; the
    // caller reads the status.
    const HttpResponse response = co_await request("PUT", urlOf(href), headers, data);
    co_return CaldavWrite{response.status, response.header("etag")};
}

QCoro::Task<std::optional<CaldavObject>> CaldavClient::get(QString href)
{
    const HttpResponse response = co_await request("GET", urlOf(href), {}, {});
    // 404 and 410 both mean the object is gone.
    if (response.status == 404 || response.status == 410)
        co_return std::nullopt;
    if (response.status != 200)
        throw Failure(QStringLiteral("the CalDAV server answered a read with HTTP %1").arg(response.status));
    // Keeps the href as given, with the etag from the response header.
    co_return CaldavObject{href, response.header("etag"), response.bytes};
}

QCoro::Task<std::optional<CaldavChanges>> CaldavClient::changesSince(QString collection, QString token)
{
    // 0 lists the members by version instead, as for a server without change lists: that path
    // stays exercised although the servers at hand all offer them.
    if (config::intValue(QStringLiteral("caldav.sync-collection"), 1) == 0)
        co_return std::nullopt;
    DavBody report(kDav, QStringLiteral("sync-collection"));
    report.xml.writeTextElement(kDav, QStringLiteral("sync-token"), token);
    // Level 1 limits the report to the collection's direct members.
    report.xml.writeTextElement(kDav, QStringLiteral("sync-level"), QStringLiteral("1"));
    report.xml.writeStartElement(kDav, QStringLiteral("prop"));
    report.xml.writeEmptyElement(kDav, QStringLiteral("getetag"));
    const QByteArray body = report.finish();
    const QUrl at = resolve(collectionUrl(collection));
    const HttpResponse response = co_await xmlRequest("REPORT", at, "0", body);
    // 403/409 (valid-sync-token), 400, 405, 501: not offered, or not for this token.
    if (response.status != 207)
        co_return std::nullopt;
    const Multistatus answer = parseMultistatus(response.bytes);
    CaldavChanges changes;
    // Passed back on the next call to get only later changes.
    changes.token = answer.syncToken;
    for (const DavResponse &member : answer.responses) {
        const QString path = pathOf(member.href);
        // The collection's own entry is skipped by comparing decoded paths.
        if (path == at.path(QUrl::FullyDecoded))
            continue;
        // A 404 response status marks a removed member; any other entry is a change with its new
        // etag.
        if (member.status == 404)
            changes.removed.append(path);
        else
            changes.changed.append({path, member.etag});
    }
    co_return changes;
}

QCoro::Task<QList<CaldavMember>> CaldavClient::members(QString collection)
{
    const QUrl at = resolve(collectionUrl(collection));
    // The resourcetype property lets sub-collections be told apart and skipped.
    const QByteArray body = propfindBody({{kDav, QStringLiteral("getetag")}, {kDav, QStringLiteral("resourcetype")}});
    const HttpResponse response = co_await xmlRequest("PROPFIND", at, "1", body);
    checkMultistatus(response, QStringLiteral("the listing of the task list"));
    QList<CaldavMember> found;
    for (const DavResponse &member : parseMultistatus(response.bytes).responses) {
        const QString path = pathOf(member.href);
        if (path == at.path(QUrl::FullyDecoded) || member.resourceTypes.contains(QStringLiteral("collection")))
            continue;
        found.append({path, member.etag});
    }
    co_return found;
}

QCoro::Task<QList<CaldavObject>> CaldavClient::fetch(QString collection, QList<QString> hrefs)
{
    QList<CaldavObject> objects;
    const QUrl at = resolve(collectionUrl(collection));
    // 450 hrefs make three requests, with 200, 200 and 50 hrefs.
    for (qsizetype start = 0; start < hrefs.size(); start += kFetchBatch) {
        DavBody multiget(kCaldav, QStringLiteral("calendar-multiget"));
        multiget.xml.writeStartElement(kDav, QStringLiteral("prop"));
        multiget.xml.writeEmptyElement(kDav, QStringLiteral("getetag"));
        multiget.xml.writeEmptyElement(kCaldav, QStringLiteral("calendar-data"));
        // Closes prop, so the hrefs that follow are its siblings under the root.
        multiget.xml.writeEndElement();
        for (const QString &href : hrefs.mid(start, kFetchBatch))
            multiget.xml.writeTextElement(kDav, QStringLiteral("href"), urlOf(href).path(QUrl::FullyEncoded));
        const QByteArray body = multiget.finish();
        const HttpResponse response = co_await xmlRequest("REPORT", at, "1", body);
        checkMultistatus(response, QStringLiteral("the fetch of to-dos"));
        for (const DavResponse &member : parseMultistatus(response.bytes).responses) {
            // Entries without calendar data are left out, so fewer objects than hrefs may come
            // back.
            if (!member.calendarData.isEmpty())
                objects.append({pathOf(member.href), member.etag, member.calendarData});
        }
    }
    co_return objects;
}

} // namespace morvell
