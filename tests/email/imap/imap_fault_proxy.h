#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <functional>
#include <utility>

namespace morvell::testing {

// Sits between the IMAP client and Dovecot with TLS on both sides (towards the client with the
// server's own certificate, so the client's verification holds) and reads the plain IMAP in
// between, so a test can see the commands and make the server misbehave: refuse IDLE, hide a
// capability, send untagged lines of its own, reset the connection at a chosen moment.
class ImapFaultProxy : public QObject {
public:
    ImapFaultProxy(quint16 target, const QString &caFile, const QString &certFile, const QString &keyFile);
    ~ImapFaultProxy() override;

    quint16 port() const { return m_server.serverPort(); }
    // The client's commands by verb ("LOGIN", "IDLE", "DONE", "NOOP", "UID SEARCH" …), in order.
    const QList<QByteArray> &commands() const { return m_commands; }
    qsizetype count(const QByteArray &verb) const { return m_commands.count(verb); }
    // Lines the client received, whoever wrote them.
    const QList<QByteArray> &toClient() const { return m_toClient; }
    // The times a server let an IDLE begin ("+" after IDLE).
    int idles() const { return m_idles; }
    // Connections accepted so far.
    int connections() const { return m_connections; }

    // Answers every IDLE itself with `status` ("NO" or "BAD") instead of passing it on.
    void refuseIdle(const QByteArray &status) { m_refuseIdle = status; }
    // Removes `word` from every capability list the server sends.
    void hideCapability(const QByteArray &word) { m_hidden = word; }
    // Sends `lines` (each ending in CRLF) to every open client connection as if from the server.
    void inject(const QByteArray &lines);
    // Resets both sides of every open connection now.
    void resetAll();
    // Resets the connection when the client next sends a command with `verb`, which never
    // reaches the server.
    void resetOn(const QByteArray &verb) { m_resetOn = verb; }
    // The same for every command with `verb` from now on, on every connection.
    void resetEvery(const QByteArray &verb) { m_resetEvery = verb; }
    // Answers every LOGIN itself with NO [AUTHENTICATIONFAILED] while `refuse` holds.
    void refuseLogin(bool refuse) { m_refuseLogin = refuse; }
    // Sends what `lines` gives to the client just before each command with `verb` reaches the
    // server, so it arrives within that command's answer.
    void injectOn(const QByteArray &verb, std::function<QByteArray()> lines) { m_injectOn = {verb, std::move(lines)}; }
    // Takes the next command with `verb` away from the server and answers it as a hostile one
    // would: `head` once, then `body` over and over, `chunk` bytes every `intervalMs`, until the
    // client goes.
    void hijack(const QByteArray &verb, QByteArray head, QByteArray body, qsizetype chunk, int intervalMs);

private:
    struct Link {
        QPointer<QSslSocket> client;
        QPointer<QSslSocket> upstream;
        QByteArray fromClient; // not yet a whole line
        QByteArray fromServer;
        QByteArray pending; // client bytes before the upstream is encrypted
        bool idlePending = false;
        // A hijacked command's answer: what is left of the head, and where the body goes on.
        QByteArray feedHead;
        qsizetype feedAt = 0;
    };

    struct Hijack {
        QByteArray verb;
        QByteArray head;
        QByteArray body;
        qsizetype chunk = 0;
        int intervalMs = 0;
    };

    void accept();
    void clientBytes(Link &link);
    void serverBytes(Link &link);
    void sendUp(Link &link, const QByteArray &bytes);
    void reset(Link &link);
    void feed(Link &link);

    QSslServer m_server;
    quint16 m_target;
    QString m_caFile;
    QList<Link *> m_links;
    QList<QByteArray> m_commands;
    QList<QByteArray> m_toClient;
    QByteArray m_refuseIdle;
    QByteArray m_hidden;
    QByteArray m_resetOn;
    QByteArray m_resetEvery;
    bool m_refuseLogin = false;
    std::pair<QByteArray, std::function<QByteArray()>> m_injectOn;
    Hijack m_hijack;
    int m_idles = 0;
    int m_connections = 0;
};

} // namespace morvell::testing
