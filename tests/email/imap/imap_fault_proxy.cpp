/*
 * Places a TLS proxy between an IMAP client under test and a real IMAP server, to inject faults.
 * accept() pairs each client connection with its own upstream socket to the target port in a Link.
 * clientBytes() splits client input into CRLF lines and names each command with verbOf(). A
 * command may then reset the connection, trigger injected lines, be hijacked by an endless fed
 * stream, be refused, or be forwarded. serverBytes() passes server lines back, counting accepted
 * IDLEs and hiding a capability. Commands and lines sent to the client are recorded in m_commands
 * and m_toClient.
 */
#include "imap_fault_proxy.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>

namespace morvell::testing {

namespace {
QByteArray readAll(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// "A7 UID SEARCH …" gives "UID SEARCH", "DONE" gives "DONE".
QByteArray verbOf(const QByteArray &line)
{
    // A blank line splits into one empty word and yields an empty verb. "A1 LOGIN u p" yields
    // "LOGIN".
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.size() == 1)
        return words[0].toUpper();
    if (words.size() >= 3 && words[1].toUpper() == "UID")
        return "UID " + words[2].toUpper();
    return words.size() >= 2 ? words[1].toUpper() : QByteArray();
}
} // namespace

ImapFaultProxy::ImapFaultProxy(quint16 target, const QString &caFile, const QString &certFile, const QString &keyFile)
    : m_target(target), m_caFile(caFile)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(readAll(certFile)));
    tls.setPrivateKey(QSslKey(readAll(keyFile), QSsl::Rsa));
    // VerifyNone on the listening side means no certificate is asked of the client.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(tls);
    // Port 0 picks any free loopback port.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
}

ImapFaultProxy::~ImapFaultProxy()
{
    // Aborting both sockets before the Link is deleted stops any pending handler from running on a
    // freed Link.
    for (Link *link : std::as_const(m_links)) {
        if (link->client)
            link->client->abort();
        if (link->upstream)
            link->upstream->abort();
        delete link;
    }
}

void ImapFaultProxy::accept()
{
    while (m_server.hasPendingConnections()) {
        auto *client = qobject_cast<QSslSocket *>(m_server.nextPendingConnection());
        if (!client)
            continue;
        ++m_connections;
        auto *link = new Link;
        m_links.append(link);
        link->client = client;
        // The upstream is a child of the client socket, so it goes with the client. It trusts
        // m_caFile, which signs the target server's certificate.
        auto *upstream = new QSslSocket(client);
        link->upstream = upstream;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_caFile);
        upstream->setSslConfiguration(tls);
        QObject::connect(client, &QSslSocket::readyRead, this, [this, link] { clientBytes(*link); });
        QObject::connect(upstream, &QSslSocket::readyRead, this, [this, link] { serverBytes(*link); });
        QObject::connect(upstream, &QSslSocket::encrypted, this,
                         [link] { link->upstream->write(std::exchange(link->pending, {})); });
        QObject::connect(upstream, &QSslSocket::disconnected, this, [link] {
            if (link->client)
                link->client->disconnectFromHost();
        });
        QObject::connect(client, &QSslSocket::disconnected, this, [link] {
            if (link->upstream)
                link->upstream->disconnectFromHost();
        });
        upstream->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_target);
        // Handles any bytes the client sent before the handlers were connected.
        clientBytes(*link);
    }
}

void ImapFaultProxy::sendUp(Link &link, const QByteArray &bytes)
{
    // Until the upstream handshake ends, commands queue in `pending` in arrival order.
    if (link.upstream && link.upstream->isEncrypted())
        link.upstream->write(bytes);
    else
        link.pending += bytes;
}

void ImapFaultProxy::clientBytes(Link &link)
{
    if (!link.client)
        return;
    link.fromClient += link.client->readAll();
    qsizetype end;
    while ((end = link.fromClient.indexOf("\r\n")) >= 0) {
        const QByteArray line = link.fromClient.left(end + 2);
        link.fromClient.remove(0, end + 2);
        const QByteArray verb = verbOf(line);
        m_commands.append(verb);
        // m_resetOn fires once and is then cleared, while m_resetEvery fires on each match. After
        // a reset the rest of the buffer is dropped unread.
        if ((!m_resetOn.isEmpty() && verb == m_resetOn) || (!m_resetEvery.isEmpty() && verb == m_resetEvery)) {
            if (verb == m_resetOn)
                m_resetOn.clear();
            reset(link);
            return;
        }
        if (!m_injectOn.first.isEmpty() && verb == m_injectOn.first) {
            // The injected lines reach the client before the command is forwarded, so they arrive
            // ahead of the server's answer.
            const QByteArray lines = m_injectOn.second();
            m_toClient.append(lines);
            link.client->write(lines);
        }
        // A hijack fires once. The command is not forwarded, and the client instead gets the head
        // followed by the body repeated without end.
        if (!m_hijack.verb.isEmpty() && verb == m_hijack.verb) {
            m_hijack.verb.clear();
            link.feedHead = m_hijack.head;
            feed(link);
            continue;
        }
        QByteArray answer;
        if (verb == "IDLE" && !m_refuseIdle.isEmpty())
            answer = line.split(' ').first() + ' ' + m_refuseIdle + " IDLE not now\r\n";
        else if (verb == "LOGIN" && m_refuseLogin)
            answer = line.split(' ').first() + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";
        if (!answer.isEmpty()) {
            m_toClient.append(answer);
            link.client->write(answer);
            continue;
        }
        if (verb == "IDLE")
            link.idlePending = true;
        sendUp(link, line);
    }
}

void ImapFaultProxy::serverBytes(Link &link)
{
    if (!link.upstream || !link.client)
        return;
    link.fromServer += link.upstream->readAll();
    qsizetype end;
    while ((end = link.fromServer.indexOf("\r\n")) >= 0) {
        QByteArray line = link.fromServer.left(end + 2);
        link.fromServer.remove(0, end + 2);
        if (link.idlePending && line.startsWith("+ ")) {
            link.idlePending = false;
            ++m_idles;
        }
        if (!m_hidden.isEmpty() && line.toUpper().contains("CAPABILITY"))
            line.replace(' ' + m_hidden + ' ', " ")
                .replace(' ' + m_hidden + ']', "]")
                .replace(' ' + m_hidden + "\r\n", "\r\n");
        m_toClient.append(line);
        link.client->write(line);
    }
}

void ImapFaultProxy::inject(const QByteArray &lines)
{
    for (Link *link : std::as_const(m_links)) {
        if (link->client && link->client->state() == QAbstractSocket::ConnectedState) {
            m_toClient.append(lines);
            link->client->write(lines);
        }
    }
}

void ImapFaultProxy::hijack(const QByteArray &verb, QByteArray head, QByteArray body, qsizetype chunk, int intervalMs)
{
    // The chunk is at least 1, so each feed step sends data, and the walk over the body moves
    // forward.
    m_hijack = {verb, std::move(head), std::move(body), std::max<qsizetype>(1, chunk), intervalMs};
}

void ImapFaultProxy::feed(Link &link)
{
    if (!link.client || link.client->state() != QAbstractSocket::ConnectedState)
        return;
    // Never more than a little ahead of the client, so a flood costs the proxy no memory.
    if (link.client->bytesToWrite() < 256 * 1024) {
        QByteArray bytes = link.feedHead.left(m_hijack.chunk);
        link.feedHead.remove(0, bytes.size());
        // After the head runs out, the body is read from feedAt and wraps to its start by the
        // modulo. For example, with a 10-byte body, feedAt 8 and a chunk of 5, it takes 2 bytes
        // and then 3 bytes from offset 0.
        while (bytes.size() < m_hijack.chunk && !m_hijack.body.isEmpty()) {
            const QByteArray piece = m_hijack.body.mid(link.feedAt, m_hijack.chunk - bytes.size());
            bytes += piece;
            link.feedAt = (link.feedAt + piece.size()) % m_hijack.body.size();
        }
        link.client->write(bytes);
    }
    // The timer is owned by the client socket, so it stops rescheduling once the socket is gone.
    // Otherwise it repeats for as long as the connection lives.
    QTimer::singleShot(m_hijack.intervalMs, link.client, [this, &link] { feed(link); });
}

void ImapFaultProxy::reset(Link &link)
{
    // abort() drops both connections at once without a clean close, which the client sees as a
    // reset.
    if (link.client)
        link.client->abort();
    if (link.upstream)
        link.upstream->abort();
}

void ImapFaultProxy::resetAll()
{
    for (Link *link : std::as_const(m_links))
        reset(*link);
}

} // namespace morvell::testing
