#include "imap_client.h"

#include "core/errors.h"
#include "core/log.h"

#include "platform/config.h"

#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace morvell {

using imap::Response;
using imap::Value;

ImapClient::ImapClient(QObject *parent) : QObject(parent)
{
}

ImapClient::~ImapClient()
{
    if (m_socket)
        m_socket->abort();
}

qint64 ImapClient::maxMessageBytes()
{
    return std::max(1, config::intValue(QStringLiteral("imap.max-message-bytes"), int(kMaxMessageBytes)));
}

qintptr ImapClient::socketDescriptor() const
{
    return m_socket ? m_socket->socketDescriptor() : -1;
}

namespace {
// Probes an idle connection after a minute and gives up on it after six unanswered probes, so the
// kernel notices a peer that vanished (Wi-Fi gone) even while nothing is being read.
void enableKeepAlive(QSslSocket *socket)
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return;
    const int idle = 60, interval = 10, count = 6;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}
} // namespace

bool ImapClient::isOpen() const
{
    return m_socket && m_socket->isEncrypted() && !m_closed && !m_failed && !m_loggedOut;
}

void ImapClient::wakeWaiter()
{
    if (!m_waiter || m_wakeScheduled)
        return;
    m_wakeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_wakeScheduled = false;
            if (auto waiter = std::exchange(m_waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

void ImapClient::readSocket()
{
    if (!m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    m_reader.append(bytes);
    // Any byte shows the server is alive; the limit counts silence, not the length of an answer.
    if (m_readTimer && m_readTimer->isActive())
        m_readTimer->start();
}

QString ImapClient::connectionError() const
{
    QStringList reasons;
    for (const QSslError &error : m_sslErrors)
        reasons.append(error.errorString());
    if (reasons.isEmpty() && m_socket)
        reasons.append(m_socket->errorString());
    return QStringLiteral("IMAP connection to %1 failed: %2").arg(m_server, reasons.join(QStringLiteral("; ")));
}

QCoro::Task<> ImapClient::connectToServer(QString host, quint16 port, QString extraCaFile)
{
    if (m_socket)
        m_socket->deleteLater();
    m_reader = imap::ResponseReader(maxMessageBytes());
    m_sslErrors.clear();
    m_byeText.clear();
    m_abortText.clear();
    m_running.clear();
    m_failed = m_timedOut = m_closed = m_loggedOut = false;
    m_newMessages = m_stopIdle = m_idleDue = false;
    m_exists = 0;
    m_uidValidity.reset();
    m_uidNext.reset();
    m_capabilities.clear();
    m_server = host + QLatin1Char(':') + QString::number(port);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!extraCaFile.isEmpty() && !tls.addCaCertificates(extraCaFile))
        throw Failure(QStringLiteral("cannot read a CA certificate from ") + extraCaFile);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);

    auto *socket = new QSslSocket(this);
    m_socket = socket;
    socket->setSslConfiguration(tls);
    QObject::connect(socket, &QSslSocket::readyRead, this, [this] {
        readSocket();
        wakeWaiter();
    });
    QObject::connect(socket, &QSslSocket::encrypted, this, &ImapClient::wakeWaiter);
    QObject::connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        // Never ignored: the handshake fails and errorOccurred follows.
        m_sslErrors = errors;
    });
    QObject::connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            m_closed = true;
        } else {
            m_failed = true;
        }
        wakeWaiter();
    });
    QObject::connect(socket, &QSslSocket::disconnected, this, [this] {
        readSocket();
        m_closed = true;
        wakeWaiter();
    });

    m_connectTimer = new QTimer(socket);
    m_connectTimer->setSingleShot(true);
    QObject::connect(m_connectTimer, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        wakeWaiter();
    });
    const int connectTimeoutMs =
        std::max(1, config::intValue(QStringLiteral("imap.connect-timeout-ms"), kConnectTimeoutMs));
    m_connectTimer->start(connectTimeoutMs);
    m_readTimer = new QTimer(socket);
    m_readTimer->setSingleShot(true);
    m_readTimer->setInterval(std::max(1, config::intValue(QStringLiteral("imap.read-timeout-ms"), kReadTimeoutMs)));
    QObject::connect(m_readTimer, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        wakeWaiter();
    });
    socket->connectToHostEncrypted(host, port);

    while (!socket->isEncrypted()) {
        if (m_timedOut) {
            socket->abort();
            throw ConnectionLost(QStringLiteral("IMAP connection to %1 timed out after %2 seconds")
                                     .arg(m_server)
                                     .arg(connectTimeoutMs / 1000.0));
        }
        if (m_failed || m_closed) {
            const QString message = connectionError();
            // A certificate that fails verification stays failed; a refused or unreachable
            // host may be back later.
            const bool certificate = !m_sslErrors.isEmpty();
            socket->abort();
            if (certificate)
                throw Failure(message);
            throw ConnectionLost(message);
        }
        co_await waitForSocketEvent();
    }
    m_connectTimer->stop();
    m_timedOut = false;
    enableKeepAlive(socket);

    const Response greeting = co_await nextResponse();
    if (greeting.tag != "*" || (greeting.status != "OK" && greeting.status != "PREAUTH")) {
        socket->abort();
        // A BYE greeting ("too many connections", maintenance) is worth another try later.
        throw ConnectionLost(QStringLiteral("IMAP server %1 refused the connection: %2")
                                 .arg(m_server, QString::fromUtf8(greeting.text)));
    }
    logLine(QStringLiteral("[imap] connected to ") + m_server);
}

void ImapClient::abortSession(const QString &message, bool lost)
{
    m_abortText = message;
    m_failed = true;
    if (m_socket)
        m_socket->abort();
    if (lost)
        throw ConnectionLost(message);
    throw Failure(message);
}

void ImapClient::failClosed() const
{
    QString message = QStringLiteral("IMAP server %1 closed the connection").arg(m_server);
    if (!m_abortText.isEmpty())
        message = m_abortText;
    else if (!m_byeText.isEmpty())
        message += QStringLiteral(": ") + m_byeText;
    else if (m_failed && m_socket)
        message += QStringLiteral(": ") + m_socket->errorString();
    throw ConnectionLost(message);
}

std::optional<Response> ImapClient::takeResponse()
{
    std::optional<Response> response;
    try {
        if (auto raw = m_reader.next())
            response = imap::parseResponse(*raw);
    } catch (const Failure &failure) {
        if (m_readTimer)
            m_readTimer->stop();
        abortSession(QStringLiteral("IMAP server %1 broke the protocol: ").arg(m_server) + failure.message(), false);
    }
    if (response)
        noteUntagged(*response);
    return response;
}

QCoro::Task<Response> ImapClient::nextResponse()
{
    m_timedOut = false;
    if (m_readTimer)
        m_readTimer->start();
    for (;;) {
        if (std::optional<Response> response = takeResponse()) {
            m_readTimer->stop();
            co_return std::move(*response);
        }
        if (!m_socket || m_closed || m_failed) {
            if (m_readTimer)
                m_readTimer->stop();
            failClosed();
        }
        if (m_timedOut) {
            abortSession(QStringLiteral("IMAP server %1 sent nothing for %2 seconds")
                             .arg(m_server)
                             .arg(m_readTimer->interval() / 1000.0),
                         true);
        }
        co_await waitForSocketEvent();
    }
}

namespace {
// The inside of a response code "[NAME …]" at the start of a status text, when it is that code.
std::optional<QByteArray> responseCode(const QByteArray &text, const QByteArray &name)
{
    const QByteArray opening = '[' + name + ' ';
    if (!text.toUpper().startsWith(opening))
        return std::nullopt;
    const qsizetype end = text.indexOf(']', opening.size());
    if (end < 0)
        return std::nullopt;
    return text.mid(opening.size(), end - opening.size());
}

// A non-zero 32-bit number; anything else is no UID or validity to trust.
std::optional<qint64> nonZero32(const QByteArray &digits)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok || value <= 0 || value > 0xffffffffLL)
        return std::nullopt;
    return value;
}
} // namespace

void ImapClient::noteUntagged(const Response &response)
{
    // Capabilities come in any status response's code (the greeting, LOGIN's OK) or as data.
    if (const auto words = responseCode(response.text, "CAPABILITY")) {
        m_capabilities.clear();
        for (const QByteArray &word : words->split(' '))
            m_capabilities.insert(word.toUpper());
    }
    if (response.tag != "*")
        return;
    if (response.status == "BYE")
        m_byeText = QString::fromUtf8(response.text);
    if (!response.data.isEmpty() && response.data[0].isAtom("CAPABILITY")) {
        m_capabilities.clear();
        for (qsizetype i = 1; i < response.data.size(); ++i)
            m_capabilities.insert(response.data[i].text.toUpper());
    }
    if (response.data.size() >= 2 && response.data[1].isAtom("EXISTS")) {
        m_exists = response.data[0].text.toUInt();
        // Any EXISTS, not only a larger count: after expunges or a confused server a count says
        // little, and the UIDs read afterwards tell what is really new.
        m_newMessages = true;
    }
    if (response.data.size() >= 2 && response.data[1].isAtom("EXPUNGE") && m_exists > 0)
        --m_exists;
    if (response.status != "OK")
        return;
    if (const auto code = responseCode(response.text, "UIDVALIDITY")) {
        if (const auto value = nonZero32(*code))
            m_uidValidity = value;
    }
    if (const auto code = responseCode(response.text, "UIDNEXT")) {
        if (const auto value = nonZero32(*code))
            m_uidNext = quint32(*value);
    }
}

QByteArray ImapClient::begin(const QByteArray &verb, const QByteArray &line)
{
    // One waiter only: a second command would take the first one's place and leave it hanging.
    if (!m_running.isEmpty())
        throw Failure(QStringLiteral("IMAP %1 refused: %2 is still waiting for its reply")
                          .arg(QString::fromLatin1(verb), QString::fromLatin1(m_running)));
    if (!m_socket || m_closed || m_failed)
        failClosed();
    if (m_loggedOut)
        throw Failure(QStringLiteral("IMAP session with %1 has logged out").arg(m_server));
    m_running = verb;
    const QByteArray tag = 'A' + QByteArray::number(m_nextTag++);
    m_socket->write(tag + ' ' + line + "\r\n");
    return tag;
}

QCoro::Task<QList<Response>> ImapClient::run(imap::Command command)
{
    const QByteArray verb = command.verb();
    const QList<QByteArray> &pieces = command.pieces();
    const QByteArray tag = begin(verb, pieces.first());
    const auto done = qScopeGuard([this] { m_running.clear(); });
    QList<Response> untagged;
    qsizetype sent = 1;
    for (;;) {
        Response response = co_await nextResponse();
        if (response.tag == "+" && sent < pieces.size()) {
            // The server takes the literal; every piece ends in CRLF (after a literal
            // announcement or at the end of the command).
            m_socket->write(pieces[sent] + "\r\n");
            ++sent;
            continue;
        }
        if (response.tag == "*") {
            untagged.append(std::move(response));
            continue;
        }
        if (response.tag != tag)
            continue;
        if (response.status != "OK") {
            throw Failure(
                QStringLiteral("IMAP %1 failed: %2").arg(QString::fromLatin1(verb), QString::fromUtf8(response.text)));
        }
        co_return untagged;
    }
}

QCoro::Task<> ImapClient::login(QString user, QString password)
{
    imap::Command command("LOGIN");
    command.string(user, QStringLiteral("The user name")).string(password, QStringLiteral("The password"));
    // What the server offered before signing in need not hold after.
    m_capabilities.clear();
    try {
        co_await run(std::move(command));
    } catch (const ConnectionLost &) {
        throw;
    } catch (const Failure &refused) {
        // Any tagged NO or BAD to LOGIN, [AUTHENTICATIONFAILED] or not.
        throw LoginRefused(refused.message());
    }
}

QCoro::Task<quint32> ImapClient::select(QString mailbox)
{
    imap::Command command("SELECT");
    command.string(mailbox, QStringLiteral("The mailbox name"));
    m_uidValidity.reset();
    m_uidNext.reset();
    co_await run(std::move(command));
    // The count SELECT reports is the starting point, not news.
    m_newMessages = false;
    co_return m_exists;
}

QCoro::Task<QList<quint32>> ImapClient::search(QString criteria, bool byUid)
{
    imap::Command command(byUid ? QByteArray("UID SEARCH") : QByteArray("SEARCH"));
    command.atom(criteria.toLatin1());
    const QList<Response> responses = co_await run(std::move(command));
    QList<quint32> numbers;
    for (const Response &response : responses) {
        if (response.data.isEmpty() || !response.data[0].isAtom("SEARCH"))
            continue;
        for (qsizetype i = 1; i < response.data.size(); ++i)
            numbers.append(response.data[i].text.toUInt());
    }
    co_return numbers;
}

QCoro::Task<QList<ImapFetched>> ImapClient::fetch(QString set, QString items, bool byUid)
{
    imap::Command command(byUid ? QByteArray("UID FETCH") : QByteArray("FETCH"));
    command.atom(set.toLatin1()).atom(items.toLatin1());
    QList<Response> responses = co_await run(std::move(command));
    QList<ImapFetched> fetched;
    for (Response &response : responses) {
        if (response.data.size() < 3 || !response.data[1].isAtom("FETCH") || response.data[2].kind != Value::Kind::List)
            continue;
        ImapFetched message;
        message.sequence = response.data[0].text.toUInt();
        QList<Value> &attributes = response.data[2].items;
        for (qsizetype i = 0; i + 1 < attributes.size(); i += 2) {
            const Value &name = attributes[i];
            Value &value = attributes[i + 1];
            if (name.isAtom("UID")) {
                message.uid = value.text.toUInt();
            } else if (name.isAtom("RFC822.SIZE")) {
                message.size = value.text.toLongLong();
            } else if (name.isAtom("INTERNALDATE")) {
                message.internalDate = imap::internalDate(value.text);
            } else if (!message.hasSection && name.kind == Value::Kind::Atom &&
                       name.text.toUpper().startsWith("BODY[")) {
                message.section = std::move(value.text);
                message.hasSection = true;
            }
        }
        fetched.append(std::move(message));
        // Let go of the raw answer as we go: a batch can be large.
        response = {};
    }
    co_return fetched;
}

QCoro::Task<> ImapClient::logout()
{
    if (!isOpen())
        co_return;
    if (!m_running.isEmpty())
        throw Failure(QStringLiteral("IMAP LOGOUT refused: %1 is still waiting for its reply")
                          .arg(QString::fromLatin1(m_running)));
    try {
        co_await run(imap::Command("LOGOUT"));
    } catch (...) {
        m_loggedOut = true;
        m_socket->abort();
        throw;
    }
    m_loggedOut = true;
    m_socket->disconnectFromHost();
}

QCoro::Task<> ImapClient::noop()
{
    co_await run(imap::Command("NOOP"));
}

QCoro::Task<bool> ImapClient::hasCapability(QByteArray name)
{
    if (m_capabilities.isEmpty())
        co_await run(imap::Command("CAPABILITY"));
    co_return m_capabilities.contains(name.toUpper());
}

void ImapClient::stopIdle()
{
    if (m_running != "IDLE")
        return;
    m_stopIdle = true;
    wakeWaiter();
}

void ImapClient::abort()
{
    if (!m_socket || m_closed || m_failed)
        return;
    m_abortText = QStringLiteral("IMAP connection to %1 was closed by the program").arg(m_server);
    m_closed = true;
    m_socket->abort();
    wakeWaiter();
}

QCoro::Task<ImapClient::IdleEnd> ImapClient::idle(int renewAfterMs)
{
    const QByteArray tag = begin("IDLE", "IDLE");
    const auto done = qScopeGuard([this] { m_running.clear(); });
    m_stopIdle = m_idleDue = false;

    // The server's go-ahead, or its refusal.
    for (;;) {
        const Response response = co_await nextResponse();
        if (response.tag == "+")
            break;
        if (response.tag == tag) {
            logLine(QStringLiteral("[imap] %1 refused IDLE: %2 %3")
                        .arg(m_server, QString::fromLatin1(response.status), QString::fromUtf8(response.text)));
            co_return IdleEnd::refused;
        }
    }

    // Waiting is the point here: no inactivity limit, only the renewal (bytes do not delay it).
    QTimer renewal;
    renewal.setSingleShot(true);
    QObject::connect(&renewal, &QTimer::timeout, this, [this] {
        m_idleDue = true;
        wakeWaiter();
    });
    renewal.start(std::max(1, renewAfterMs));
    m_timedOut = false;
    while (!m_newMessages && !m_stopIdle && !m_idleDue) {
        if (std::optional<Response> response = takeResponse()) {
            if (response->tag == tag)
                throw Failure(QStringLiteral("IMAP IDLE ended unasked: %1 %2")
                                  .arg(QString::fromLatin1(response->status), QString::fromUtf8(response->text)));
            continue;
        }
        if (!m_socket || m_closed || m_failed)
            failClosed();
        co_await waitForSocketEvent();
    }
    renewal.stop();
    if (!m_socket || m_closed || m_failed)
        failClosed();

    const IdleEnd end = m_stopIdle ? IdleEnd::stopped : m_newMessages ? IdleEnd::newMessages : IdleEnd::renew;
    m_socket->write("DONE\r\n");
    for (;;) {
        const Response response = co_await nextResponse();
        if (response.tag != tag)
            continue;
        if (response.status != "OK")
            throw Failure(QStringLiteral("IMAP IDLE failed: ") + QString::fromUtf8(response.text));
        break;
    }
    // Messages announced while it ended still count: the caller sees them through takeNewMessages.
    co_return end;
}

} // namespace morvell
