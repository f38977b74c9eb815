#include "imap_client.h"

#include "core/errors.h"
#include "core/log.h"

#include "platform/config.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QThreadPool>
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
            if (auto waiter = std::exchange(m_waiter, {})) {
                m_busy.start();
                waiter.resume();
            }
        },
        Qt::QueuedConnection);
}

void ImapClient::readSocket(bool all)
{
    if (!m_socket)
        return;
    // While the step has not read what came before, the rest waits in the socket (and the
    // kernel), so a server sending faster than it is read slows down instead of filling memory.
    if (!all && m_reader.unreadBytes() > kReadSliceBytes)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    m_reader.append(bytes);
    m_windowReceived += bytes.size();
    if (!m_greeted || !m_running.isEmpty() || m_failed)
        return;
    // Nobody reads it before the next command, so it is only held: past the limit the server is
    // dropped rather than let it fill memory.
    m_unaskedBytes += bytes.size();
    if (m_unaskedBytes > m_maxUnaskedBytes) {
        m_abortText = QStringLiteral("IMAP server %1 sent more than %2 bytes while no command was running")
                          .arg(m_server)
                          .arg(m_maxUnaskedBytes);
        logLine(QStringLiteral("[imap] ") + m_abortText);
        m_failed = true;
        m_socket->abort();
        wakeWaiter();
    }
}

void ImapClient::startProgress()
{
    m_windowBytes = m_windowReceived = 0;
    m_partialAtStart = m_reader.pendingBytes();
    m_progressDue = m_progressOverdue = false;
    if (m_progressTimer)
        m_progressTimer->start();
}

void ImapClient::checkProgress(bool allRead)
{
    m_progressDue = m_progressOverdue = false;
    // Whole responses read in this window, and how far the one still arriving has come.
    const qint64 arriving = allRead ? m_reader.pendingBytes() - m_partialAtStart : 0;
    const qint64 answered = std::max<qint64>(0, m_windowBytes + arriving);
    if (answered >= m_minProgressBytes) {
        m_windowBytes = m_windowReceived = 0;
        m_partialAtStart = m_reader.pendingBytes();
        return;
    }
    const double seconds = m_progressTimer->interval() / 1000.0;
    if (m_windowReceived == 0)
        abortSession(QStringLiteral("IMAP server %1 sent nothing for %2 seconds").arg(m_server).arg(seconds), true);
    abortSession(QStringLiteral("IMAP server %1 made too little progress: %2 bytes of answer (of %3 received) in %4 "
                                "seconds, %5 needed")
                     .arg(m_server)
                     .arg(answered)
                     .arg(m_windowReceived)
                     .arg(seconds)
                     .arg(m_minProgressBytes),
                 true);
}

void ImapClient::stopProgress()
{
    if (m_progressTimer)
        m_progressTimer->stop();
}

void ImapClient::discountNoise(const Response &response)
{
    m_windowBytes -= response.bytes;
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
    m_reader = imap::ResponseReader(
        maxMessageBytes(), imap::ResponseReader::kDefaultMaxLine,
        std::max(1, config::intValue(QStringLiteral("imap.max-response-values"), int(imap::kDefaultMaxValues))));
    m_sslErrors.clear();
    m_byeText.clear();
    m_abortText.clear();
    m_running.clear();
    m_failed = m_timedOut = m_closed = m_loggedOut = m_greeted = false;
    m_unaskedBytes = 0;
    m_minProgressBytes = std::max(0, config::intValue(QStringLiteral("imap.min-progress-bytes"), kMinProgressBytes));
    m_maxUnaskedBytes = std::max(1, config::intValue(QStringLiteral("imap.max-unasked-bytes"), kMaxUnaskedBytes));
    m_maxKept = std::max(1, config::intValue(QStringLiteral("imap.max-kept-responses"), kMaxKeptResponses));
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
    // Read a slice at a time: what arrives faster than it is read waits in the kernel, not here,
    // and no single read hands the event loop megabytes to cut up.
    socket->setReadBufferSize(kReadSliceBytes);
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
        readSocket(true);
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
    // Each window must bring enough of an answer; a byte now and then, or lines that are no
    // answer at all, do not keep a command open.
    m_progressTimer = new QTimer(socket);
    m_progressTimer->setInterval(std::max(1, config::intValue(QStringLiteral("imap.read-timeout-ms"), kReadTimeoutMs)));
    QObject::connect(m_progressTimer, &QTimer::timeout, this, [this] {
        // Judged by the waiting step once it has read what arrived, so bytes not yet read are
        // neither taken for an answer nor missed; a step still behind a window later is judged by
        // what it has read.
        m_progressOverdue = m_progressDue;
        m_progressDue = true;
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

    startProgress();
    const Response greeting = co_await nextResponse();
    stopProgress();
    m_greeted = true;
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
    stopProgress();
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

namespace {
// A response parsed, or why it could not be.
struct Parsed {
    Response response;
    QString error;
};

Parsed parse(const QByteArray &raw, qsizetype maxValues, qsizetype maxBytes)
{
    try {
        return {imap::parseResponse(raw, maxValues, maxBytes), {}};
    } catch (const Failure &failure) {
        return {{}, failure.message()};
    }
}

QFuture<Parsed> parseElsewhere(QByteArray raw, qsizetype maxValues, qsizetype maxBytes)
{
    auto promise = std::make_shared<QPromise<Parsed>>();
    QFuture<Parsed> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, raw = std::move(raw), maxValues, maxBytes] {
        promise->addResult(parse(raw, maxValues, maxBytes));
        promise->finish();
    });
    return future;
}
} // namespace

QCoro::Task<std::optional<Response>> ImapClient::takeResponse()
{
    std::optional<QByteArray> raw;
    try {
        raw = m_reader.next();
        if (!raw && m_socket && m_socket->bytesAvailable() > 0) {
            readSocket();
            raw = m_reader.next();
        }
    } catch (const Failure &failure) {
        abortSession(QStringLiteral("IMAP server %1 broke the protocol: ").arg(m_server) + failure.message(), false);
    }
    if (!raw)
        co_return std::nullopt;
    const qsizetype maxValues = m_reader.maxValues();
    const qsizetype maxBytes = m_reader.maxResponseBytes();
    Parsed parsed;
    if (raw->size() < kParseElsewhereBytes) {
        parsed = parse(*raw, maxValues, maxBytes);
    } else {
        // A large answer (a message, a long SEARCH) is parsed on a worker so the window stays
        // responsive. The watcher belongs to this step: should the client or the step go first,
        // nothing resumes it.
        QFutureWatcher<Parsed> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, this, &ImapClient::wakeWaiter);
        watcher.setFuture(parseElsewhere(*std::move(raw), maxValues, maxBytes));
        while (!watcher.isFinished())
            co_await waitForSocketEvent();
        parsed = watcher.future().takeResult();
    }
    if (!parsed.error.isEmpty())
        abortSession(QStringLiteral("IMAP server %1 broke the protocol: ").arg(m_server) + parsed.error, false);
    noteUntagged(parsed.response);
    co_return std::move(parsed.response);
}

QCoro::Task<Response> ImapClient::nextResponse()
{
    for (;;) {
        co_await breathe();
        if (m_progressOverdue)
            checkProgress(false);
        if (std::optional<Response> response = co_await takeResponse()) {
            m_windowBytes += response->bytes;
            co_return std::move(*response);
        }
        if (m_progressDue)
            checkProgress(true);
        if (!m_socket || m_closed || m_failed)
            failClosed();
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
    m_unaskedBytes = 0;
    startProgress();
    const QByteArray tag = 'A' + QByteArray::number(m_nextTag++);
    m_socket->write(tag + ' ' + line + "\r\n");
    return tag;
}

namespace {
// "* SEARCH 1 2" names SEARCH, "* 3 FETCH (…)" names FETCH.
bool names(const Response &response, const QByteArray &name)
{
    return (!response.data.isEmpty() && response.data[0].isAtom(name.constData())) ||
           (response.data.size() >= 2 && response.data[1].isAtom(name.constData()));
}
} // namespace

QCoro::Task<QList<Response>> ImapClient::run(imap::Command command, QByteArray keep)
{
    const QByteArray verb = command.verb();
    const QList<QByteArray> &pieces = command.pieces();
    const QByteArray tag = begin(verb, pieces.first());
    const auto done = qScopeGuard([this] {
        m_running.clear();
        stopProgress();
    });
    QList<Response> untagged;
    // Twice the largest response: a batch's messages each within it, however many.
    const qsizetype maxKeptBytes = 2 * m_reader.maxResponseBytes();
    qsizetype keptBytes = 0;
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
            if (keep.isEmpty() || !names(response, keep)) {
                discountNoise(response);
                continue;
            }
            keptBytes += response.footprint;
            if (untagged.size() >= m_maxKept)
                abortSession(QStringLiteral("IMAP server %1 sent more than %2 answers to one %3")
                                 .arg(m_server)
                                 .arg(m_maxKept)
                                 .arg(QString::fromLatin1(verb)),
                             false);
            if (keptBytes > maxKeptBytes)
                abortSession(QStringLiteral("IMAP server %1 sent more than %2 bytes of answers to one %3")
                                 .arg(m_server)
                                 .arg(maxKeptBytes)
                                 .arg(QString::fromLatin1(verb)),
                             false);
            untagged.append(std::move(response));
            continue;
        }
        if (response.tag != tag) {
            discountNoise(response);
            continue;
        }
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
    const QList<Response> responses = co_await run(std::move(command), "SEARCH");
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
    QList<Response> responses = co_await run(std::move(command), "FETCH");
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
    const auto done = qScopeGuard([this] {
        m_running.clear();
        stopProgress();
    });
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

    // Waiting is the point here: no progress limit, only the renewal (bytes do not delay it).
    stopProgress();
    QTimer renewal;
    renewal.setSingleShot(true);
    QObject::connect(&renewal, &QTimer::timeout, this, [this] {
        m_idleDue = true;
        wakeWaiter();
    });
    renewal.start(std::max(1, renewAfterMs));
    m_timedOut = false;
    while (!m_newMessages && !m_stopIdle && !m_idleDue) {
        co_await breathe();
        if (std::optional<Response> response = co_await takeResponse()) {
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
    startProgress();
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
