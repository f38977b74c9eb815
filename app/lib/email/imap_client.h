#pragma once

#include "imap_response.h"
#include "imap_syntax.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <coroutine>
#include <optional>

class QSslSocket;
class QTimer;

namespace morvell {

// One message of a FETCH answer.
struct ImapFetched {
    quint32 sequence = 0;
    std::optional<quint32> uid;
    qint64 size = -1;
    // The first BODY[…] section of the answer (whole message or the requested header fields).
    // Answers without one are the server's unsolicited updates (flags of other messages).
    QByteArray section;
    bool hasSection = false;
};

// A small asynchronous IMAP4rev1 client over implicit TLS: the few commands the IMAP source
// needs, one at a time. Every failure is raised as Failure with the server's own words where
// there are some. Certificates are always verified (system roots plus an optional extra CA).
class ImapClient : public QObject {
    Q_OBJECT

public:
    explicit ImapClient(QObject *parent = nullptr);
    ~ImapClient() override;

    // TCP and TLS within 20 seconds, then the greeting (no limit).
    QCoro::Task<> connectToServer(QString host, quint16 port, QString extraCaFile);
    QCoro::Task<> login(QString user, QString password);
    // The mailbox's EXISTS count.
    QCoro::Task<quint32> select(QString mailbox);
    QCoro::Task<QList<quint32>> search(QString criteria);
    // `set` names sequence numbers, or UIDs when `byUid`; `items` is the parenthesised item list.
    QCoro::Task<QList<ImapFetched>> fetch(QString set, QString items, bool byUid);
    QCoro::Task<> logout();

    // Connected, and neither logged out nor closed by the server.
    bool isOpen() const;
    // The latest EXISTS count the server announced.
    quint32 exists() const { return m_exists; }

    static constexpr int kConnectTimeoutMs = 20000;

private:
    // Suspends the running step until something happens on the socket (data, TLS up, error,
    // close, the connect limit); the step then looks at the state again.
    struct SocketEvent {
        ImapClient *client;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { client->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    SocketEvent waitForSocketEvent() { return {this}; }
    // Resumes the waiting step from the event loop, never from inside a socket signal.
    void wakeWaiter();

    QCoro::Task<imap::Response> nextResponse();
    QCoro::Task<QList<imap::Response>> run(imap::Command command);
    void readSocket();
    void noteUntagged(const imap::Response &response);
    [[noreturn]] void failClosed() const;
    QString connectionError() const;

    std::coroutine_handle<> m_waiter;
    bool m_wakeScheduled = false;
    QPointer<QSslSocket> m_socket;
    QTimer *m_connectTimer = nullptr;
    imap::ResponseReader m_reader;
    QString m_server;
    QList<QSslError> m_sslErrors;
    QString m_byeText;
    bool m_failed = false;
    bool m_timedOut = false;
    bool m_closed = false;
    bool m_loggedOut = false;
    int m_nextTag = 1;
    quint32 m_exists = 0;
};

} // namespace morvell
