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

// A small HTTP/1.1 listener: reads whole requests (with a Content-Length body), queues them,
// and lets the program answer each one. Every answer closes its connection.
class LoopbackServer : public QObject {
    Q_OBJECT

public:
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
    QHash<QTcpSocket *, QByteArray> m_buffers;
    std::deque<LoopbackRequest> m_queue;
};

} // namespace morvell
