#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace morvell::testing {

// A real Dovecot on loopback with implicit TLS, started from a private configuration
// (dovecot-fixture) with a Maildir filled from the .eml files under fixtures/imap.
class DovecotServer {
public:
    struct Mail {
        QString file;            // under fixtures/imap
        int daysAgo = 0;         // INTERNALDATE: what SINCE compares against
        QByteArray content = {}; // used instead of `file` when not empty (generated messages)
    };
    struct User {
        QString name;
        QString password;
        // Dovecot extra fields, e.g. "userdb_mail=maildir:~/other" for a mailbox of its own.
        QString extra = {};
    };

    DovecotServer() = default;
    ~DovecotServer() { stop(); }
    DovecotServer(const DovecotServer &) = delete;
    DovecotServer &operator=(const DovecotServer &) = delete;

    // Returns an error text, empty on success.
    QString start(const QList<Mail> &mails, const QList<User> &users);
    void stop();
    // Ends every session of `user` (the server closes the connection).
    QString kick(const QString &user);
    // Runs doveadm with the server's configuration, on the Maildir "~/NAME" of a user whose extra
    // field is "userdb_mail=maildir:~/NAME" (empty `maildirName`: the first user's). `input` goes
    // to its standard input ("save" delivers it as a new message, received now).
    QString doveadm(const QStringList &args, const QString &maildirName = {}, const QByteArray &input = {});

    quint16 port() const { return m_port; }
    QString caFile() const { return m_dir->filePath(QStringLiteral("ca.pem")); }
    // The server's certificate (signed by caFile(), for 127.0.0.1) and its key.
    QString certFile() const { return m_dir->filePath(QStringLiteral("server.pem")); }
    QString keyFile() const { return m_dir->filePath(QStringLiteral("server.key")); }
    // The server's own log: one line per login, logout and disconnect.
    QString logFile() const { return m_dir->filePath(QStringLiteral("dovecot.log")); }
    // The Maildir of the first user (messages under cur/).
    QString maildir() const { return m_dir->filePath(QStringLiteral("Maildir")); }

    // `bytes` random bytes in base64, in lines of 76 characters (an attachment's body).
    static QByteArray base64Attachment(qsizetype bytes);
    // A plain-text message to me@example.com with `subject`, dated now, asking for `ask`.
    static QByteArray plainMail(const QString &subject, const QByteArray &ask = "Please send the report.");

    // A loopback port that nothing listens on.
    static quint16 freePort();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    quint16 m_port = 0;
    bool m_running = false;
};

} // namespace morvell::testing
