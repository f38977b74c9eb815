/*
 * Accepts TCP connections and buffers each one's bytes until parseLoopbackRequest finds a whole
 * request, then queues it and emits changed. nextRequest waits on changed until the queue holds a
 * request or the listener closes; respond writes one answer and closes that connection. m_buffers
 * maps each open socket to its buffer, an arrival serial and whether its request is queued. accept
 * caps the map at kMaxConnections by evicting a waiting connection by serial. close clears the
 * queue and the connections and emits changed, so a pending nextRequest ends.
 */
#include "loopback_server.h"

#include "core/errors.h"

#include <QCoro/QCoroSignal>
#include <QUrl>

namespace morvell {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Codes not listed still get a reason phrase, the word "Status".
        return "Status";
    }
}
} // namespace

QByteArray LoopbackRequest::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QString LoopbackRequest::queryValue(const QString &name) const
{
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return {};
    // Form-style "+" for space, as browsers and our own encoder write it.
    QByteArray query = target.mid(mark + 1);
    // QUrlQuery keeps "+" literal, so plain plus signs become %20 first, while an encoded plus
    // stays; "code=a+b%2B" yields "a b+".
    query.replace('+', "%20");
    const QUrlQuery parsed(QString::fromLatin1(query));
    if (!parsed.hasQueryItem(name))
        return {};
    return parsed.queryItemValue(name, QUrl::FullyDecoded);
}

QByteArray LoopbackRequest::header(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

LoopbackServer::LoopbackServer()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, &LoopbackServer::accept);
}

LoopbackServer::~LoopbackServer()
{
    close();
}

void LoopbackServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server.listen(address, port))
        throw Failure(
            QStringLiteral("Cannot listen on %1:%2: %3").arg(address.toString()).arg(port).arg(m_server.errorString()));
}

quint16 LoopbackServer::port() const
{
    return m_server.serverPort();
}

QCoro::Task<std::optional<LoopbackRequest>> LoopbackServer::nextRequest()
{
    // Re-checks after each changed signal. After a close the queue is empty and the listener down,
    // so nullopt comes back.
    while (m_queue.empty() && m_server.isListening())
        co_await qCoro(this, &LoopbackServer::changed);
    co_return takeRequest();
}

std::optional<LoopbackRequest> LoopbackServer::takeRequest()
{
    if (m_queue.empty())
        return std::nullopt;
    LoopbackRequest request = std::move(m_queue.front());
    m_queue.pop_front();
    return request;
}

void LoopbackServer::respond(const LoopbackRequest &request, int status, const QByteArray &contentType,
                             const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    // The QPointer is null once the connection has gone, and nothing is written.
    if (!request.socket)
        return;
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        answer += "Content-Type: " + contentType + "\r\n";
    for (const auto &[name, value] : headers)
        answer += name + ": " + value + "\r\n";
    // Content-Length and Connection: close tell the client where the answer ends and that no
    // second request follows.
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // An answered connection lives on its own until its bytes are out, so closing the listener
    // (or destroying it) right after the answer does not cut the page off.
    QTcpSocket *socket = request.socket;
    // Detaching from the server is also what close() tests to tell answered sockets from waiting
    // ones.
    socket->setParent(nullptr);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(answer);
    socket->disconnectFromHost();
}

void LoopbackServer::close()
{
    m_server.close();
    // Keys are copied and the map cleared first, so a disconnected handler triggered by an abort
    // finds nothing left to remove.
    const auto sockets = m_buffers.keys();
    m_buffers.clear();
    for (QTcpSocket *socket : sockets) {
        if (!socket->parent())
            continue; // answered, finishing on its own
        socket->abort();
        socket->deleteLater();
    }
    m_queue.clear();
    Q_EMIT changed();
}

void LoopbackServer::accept()
{
    // Drains every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // A page that opens connections without end must not exhaust the program.
        if (m_buffers.size() >= kMaxConnections && !dropOldestWaiting()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Serials rise by one per connection, giving dropOldestWaiting the arrival order.
        m_buffers.insert(socket, Connection{{}, ++m_serial, false});
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // remove() returns 0 when close(), an eviction or a parse failure already took the
            // socket out, and this handler then schedules nothing.
            if (m_buffers.remove(socket))
                socket->deleteLater();
        });
    }
}

bool LoopbackServer::dropOldestWaiting()
{
    QTcpSocket *oldest = nullptr;
    quint64 serial = 0;
    for (auto it = m_buffers.cbegin(); it != m_buffers.cend(); ++it) {
        // Connections with a queued request are never evicted; among the rest the smallest serial
        // is picked.
        if (!it->requested && (!oldest || it->serial < serial)) {
            oldest = it.key();
            serial = it->serial;
        }
    }
    // Every connection has a queued request, so the caller refuses the newcomer instead.
    if (!oldest)
        return false;
    m_buffers.remove(oldest);
    oldest->abort();
    oldest->deleteLater();
    return true;
}

void LoopbackServer::read(QTcpSocket *socket)
{
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    QByteArray &buffer = it->buffer;
    // Bytes accumulate across readyRead signals until a whole request is there; an incomplete one
    // returns below and waits.
    buffer += socket->readAll();
    std::optional<LoopbackRequest> request;
    try {
        request = parseLoopbackRequest(buffer);
    } catch (const Failure &) {
        // Not a request we take (the redirect and the token forms are small): dropped unanswered.
        m_buffers.erase(it);
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (!request)
        return;
    request->socket = socket;
    // One request per connection: the answer closes it.
    buffer.clear();
    // Exempts the connection from eviction while its request waits for an answer; further bytes
    // are no longer read.
    it->requested = true;
    QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    m_queue.push_back(std::move(*request));
    Q_EMIT changed();
}

std::optional<LoopbackRequest> parseLoopbackRequest(const QByteArray &buffer)
{
    // The head ends at the first blank line, and the body starts four bytes later.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > kMaxLoopbackRequest)
            throw Failure(QStringLiteral("request head too large"));
        return std::nullopt;
    }
    // Splitting on "\n" and trimming also strips the "\r" of each CRLF.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    LoopbackRequest request;
    // A missing method or target stays empty, because value() does not fail.
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        // Lines without a colon, or starting with one, are skipped.
        if (colon > 0)
            request.headers.append({lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed()});
    }
    qsizetype length = 0;
    const QByteArray lengthText = request.header("content-length");
    if (!lengthText.isEmpty()) {
        bool ok = false;
        length = lengthText.toLongLong(&ok);
        // toLongLong accepts a leading sign, so "+5" and "-0" are refused explicitly.
        if (!ok || length < 0 || lengthText.startsWith('+') || lengthText.startsWith('-'))
            throw Failure(QStringLiteral("bad Content-Length"));
    }
    // Keeps head, separator and body within 1 MiB: with headEnd 200, the body may hold at most
    // 1048576 − 204 bytes. A head over the cap turns the right side negative and always throws.
    if (length > kMaxLoopbackRequest - headEnd - 4)
        throw Failure(QStringLiteral("request too large"));
    if (buffer.size() < headEnd + 4 + length)
        return std::nullopt;
    // Bytes past the body are ignored, and read() clears the buffer afterwards.
    request.body = buffer.mid(headEnd + 4, length);
    return request;
}

} // namespace morvell
