#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <deque>
#include <optional>

namespace morvell {

// One request read off a connection of the listener.
struct LoopbackRequest {
    QByteArray method;
    QByteArray target;
    // Header names in lower case.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QPointer<QTcpSocket> socket;

    QByteArray path() const;
    // The decoded query parameter `name`; null when absent.
    QString queryValue(const QString &name) const;
    QByteArray header(const QByteArray &lowerName) const;
};

// The request at the start of `buffer` (the bytes read so far off one connection): nullopt while
// it is incomplete. Throws Failure when the bytes can never become a request the listener takes
// (larger than kMaxLoopbackRequest, or a Content-Length that is not a plain number).
inline constexpr qsizetype kMaxLoopbackRequest = 1 << 20;
std::optional<LoopbackRequest> parseLoopbackRequest(const QByteArray &buffer);

// A small HTTP/1.1 listener: reads whole requests (with a Content-Length body), queues them,
// and lets the program answer each one. Every answer closes its connection. At most
// kMaxConnections are open at once: a new one beyond that closes the oldest that has not yet
// sent a whole request, so a page holding connections open cannot lock the redirect out.
class LoopbackServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 16;

    LoopbackServer();
    ~LoopbackServer() override;

    // Throws Failure when the address and port cannot be bound.
    void listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    bool isListening() const { return m_server.isListening(); }

    // The next request in arrival order; none once the listener is closed.
    QCoro::Task<std::optional<LoopbackRequest>> nextRequest();
    std::optional<LoopbackRequest> takeRequest();

    static void respond(const LoopbackRequest &request, int status, const QByteArray &contentType,
                        const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers = {});

    // Stops listening and drops every open connection at once.
    void close();

Q_SIGNALS:
    // A request arrived or the listener closed.
    void changed();

private:
    void accept();
    void read(QTcpSocket *socket);

    QTcpServer m_server;
    struct Connection {
        QByteArray buffer;
        quint64 serial = 0;
        bool requested = false;
    };
    bool dropOldestWaiting();

    QHash<QTcpSocket *, Connection> m_buffers;
    quint64 m_serial = 0;
    std::deque<LoopbackRequest> m_queue;
};

} // namespace morvell
