#pragma once

#include "core/errors.h"
#include "imap_response.h"
#include "imap_syntax.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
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
    // INTERNALDATE, when asked for and readable: when the server received the message.
    std::optional<QDateTime> internalDate;
    // The first BODY[…] section of the answer (whole message or the requested header fields).
    // Answers without one are the server's unsolicited updates (flags of other messages).
    QByteArray section;
    bool hasSection = false;
};

// A small asynchronous IMAP4rev1 client over implicit TLS: the few commands the IMAP source
// needs, one at a time (a second command while one waits for its reply is refused with a
// Failure). Every failure is raised as Failure with the server's own words where
// there are some; a connection that breaks (reset, closed, silent, unreachable) raises its
// subclass ConnectionLost, after which connecting again is worth a try. Certificates are always
// verified (system roots plus an optional extra CA).
class ImapClient : public QObject {
    Q_OBJECT

public:
    explicit ImapClient(QObject *parent = nullptr);
    ~ImapClient() override;

    // TCP and TLS within "imap.connect-timeout-ms" (20 s), then the greeting. After the handshake
    // the greeting and every command must make progress: a window of "imap.read-timeout-ms"
    // (60 s) that brings less than "imap.min-progress-bytes" (1 KiB) of answer ends the session, so
    // a stalled server, one that trickles a byte at a time or one that floods untagged lines
    // cannot hang a sync, while a large message on a slow link still gets through. TCP keepalive
    // probes the connection while nothing runs.
    //
    // What a server may make the client hold is bounded: a literal larger than
    // "imap.max-message-bytes" (64 MiB), a response of more than "imap.max-response-values"
    // (500 000) values or more than the largest literal and line (72 MiB) once parsed, more than
    // "imap.max-kept-responses" (500 000) answers to one command or more than twice that size in
    // all, and more than "imap.max-unasked-bytes" (1 MiB) while no command runs end the session
    // with a clear error. Large responses are parsed on a worker, away from the event loop.
    QCoro::Task<> connectToServer(QString host, quint16 port, QString extraCaFile);
    QCoro::Task<> login(QString user, QString password);
    // The mailbox's EXISTS count.
    QCoro::Task<quint32> select(QString mailbox);
    // The selected mailbox's UIDVALIDITY, when SELECT answered one.
    std::optional<qint64> uidValidity() const { return m_uidValidity; }
    // Sequence numbers, or UIDs with `byUid`.
    QCoro::Task<QList<quint32>> search(QString criteria, bool byUid = false);
    // `set` names sequence numbers, or UIDs when `byUid`; `items` is the parenthesised item list.
    QCoro::Task<QList<ImapFetched>> fetch(QString set, QString items, bool byUid);
    QCoro::Task<> logout();
    QCoro::Task<> noop();

    // Whether the server offers `name` (e.g. "IDLE"): from what it announced, after LOGIN those of
    // the signed-in state; asks with CAPABILITY when it announced none.
    QCoro::Task<bool> hasCapability(QByteArray name);

    enum class IdleEnd { newMessages, renew, stopped, refused };
    // IDLE (RFC 2177) on the selected mailbox until the server announces messages (EXISTS),
    // `renewAfterMs` has passed or stopIdle() is called; then DONE and its reply. A server that
    // answers IDLE with NO or BAD gives `refused` and the session goes on. The wait itself is
    // bounded by `renewAfterMs` and TCP keepalive, the reply to DONE by the inactivity limit.
    QCoro::Task<IdleEnd> idle(int renewAfterMs);
    // Ends a running IDLE soon (no effect otherwise).
    void stopIdle();
    // Drops the connection without a word to the server: a command waiting for its reply ends
    // with ConnectionLost.
    void abort();
    // True, once, when the server has announced messages (EXISTS) since the last call or the
    // SELECT; announcements of other mailboxes (STATUS, LIST) are not news of this one.
    bool takeNewMessages() { return std::exchange(m_newMessages, false); }
    // The selected mailbox's UIDNEXT, when SELECT answered one.
    std::optional<quint32> uidNext() const { return m_uidNext; }

    // Connected, and neither logged out nor closed by the server.
    bool isOpen() const;
    // The latest EXISTS count the server announced.
    quint32 exists() const { return m_exists; }

    // The socket's descriptor, -1 when there is none (for checking its options).
    qintptr socketDescriptor() const;

    static constexpr int kConnectTimeoutMs = 20000;
    static constexpr int kReadTimeoutMs = 60000;
    static constexpr int kMinProgressBytes = 1024;
    static constexpr qint64 kMaxMessageBytes = imap::ResponseReader::kDefaultMaxLiteral;
    static constexpr int kMaxKeptResponses = int(imap::kDefaultMaxValues);
    static constexpr int kMaxUnaskedBytes = 1024 * 1024;
    // Responses at least this large are parsed on a worker.
    static constexpr qsizetype kParseElsewhereBytes = 256 * 1024;
    static constexpr qint64 kReadSliceBytes = 1024 * 1024;
    // The configured largest literal the client accepts.
    static qint64 maxMessageBytes();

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
    // Lets the event loop run before the step goes on, once it has had the thread for a while:
    // a flood of small responses is read a slice at a time.
    struct Breather {
        ImapClient *client;
        bool await_ready() const noexcept { return !client->m_busy.isValid() || client->m_busy.elapsed() < kSliceMs; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept
        {
            client->m_waiter = waiter;
            client->wakeWaiter();
        }
        void await_resume() const noexcept {}
    };
    Breather breathe() { return {this}; }
    static constexpr int kSliceMs = 10;
    // Resumes the waiting step from the event loop, never from inside a socket signal.
    void wakeWaiter();

    QCoro::Task<imap::Response> nextResponse();
    // A whole response already received, parsed and noted; ends the session on a protocol error.
    QCoro::Task<std::optional<imap::Response>> takeResponse();
    // Starts a command: refuses while another waits or the session is over; returns its tag.
    QByteArray begin(const QByteArray &verb, const QByteArray &line);
    // Runs a command to its tagged OK; returns the untagged responses that name `keep` (FETCH,
    // SEARCH), the rest is only noted.
    QCoro::Task<QList<imap::Response>> run(imap::Command command, QByteArray keep = {});
    // Takes what the socket holds; unless `all`, only while the step keeps up with reading it.
    void readSocket(bool all = false);
    // The progress limit: counts the answer received from now on, in windows of the read limit.
    void startProgress();
    void stopProgress();
    // At the end of a window: ends the session on too little. With everything received read
    // (`allRead`), the part of a response still arriving counts too.
    void checkProgress(bool allRead);
    // A response that was none of the command's business (a flood of them is no progress).
    void discountNoise(const imap::Response &response);
    void noteUntagged(const imap::Response &response);
    [[noreturn]] void failClosed() const;
    // Ends the session after a protocol error (Failure) or a silent server (ConnectionLost).
    [[noreturn]] void abortSession(const QString &message, bool lost);
    QString connectionError() const;

    std::coroutine_handle<> m_waiter;
    bool m_wakeScheduled = false;
    // Since the waiting step last got the thread back from the event loop.
    QElapsedTimer m_busy;
    QPointer<QSslSocket> m_socket;
    QTimer *m_connectTimer = nullptr;
    QTimer *m_progressTimer = nullptr;
    // Bytes of the responses read in the current progress window, noise taken off again, and all
    // bytes received in it; the part of a response that had arrived when it began.
    qint64 m_windowBytes = 0;
    qint64 m_windowReceived = 0;
    qint64 m_partialAtStart = 0;
    bool m_progressDue = false;
    bool m_progressOverdue = false;
    qint64 m_minProgressBytes = kMinProgressBytes;
    // Bytes received since the last command ended, once greeted.
    qint64 m_unaskedBytes = 0;
    qint64 m_maxUnaskedBytes = kMaxUnaskedBytes;
    bool m_greeted = false;
    qsizetype m_maxKept = kMaxKeptResponses;
    imap::ResponseReader m_reader;
    QString m_server;
    QList<QSslError> m_sslErrors;
    QString m_byeText;
    QString m_abortText;
    // The verb of the command waiting for its tagged reply; empty when none is.
    QByteArray m_running;
    bool m_failed = false;
    bool m_timedOut = false;
    bool m_closed = false;
    bool m_loggedOut = false;
    int m_nextTag = 1;
    quint32 m_exists = 0;
    std::optional<qint64> m_uidValidity;
    std::optional<quint32> m_uidNext;
    QSet<QByteArray> m_capabilities;
    bool m_newMessages = false;
    bool m_stopIdle = false;
    bool m_idleDue = false;
};

} // namespace morvell
