#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace morvell::testing {

// A real CalDAV server on loopback, started from the test: Radicale (with a password) or Xandikos
// (which has no sign-in of its own). Each test takes a collection of its own under base().
class CaldavServer {
public:
    enum class Kind { radicale, xandikos };

    CaldavServer() = default;
    ~CaldavServer() { stop(); }
    CaldavServer(const CaldavServer &) = delete;
    CaldavServer &operator=(const CaldavServer &) = delete;

    // Returns an error text, empty on success. `tls`: HTTPS with a certificate of a CA of the
    // test's own (caFile()), Radicale only.
    QString start(Kind kind, bool tls = false);
    void stop();

    Kind kind() const { return m_kind; }
    QString name() const { return m_kind == Kind::radicale ? QStringLiteral("radicale") : QStringLiteral("xandikos"); }
    // "http://127.0.0.1:PORT/…/" under which a collection of any name can be made.
    QString base() const;
    QString user() const { return QStringLiteral("alice"); }
    QString password() const { return QStringLiteral("wonderland"); }
    bool checksPasswords() const { return m_kind == Kind::radicale; }
    QString caFile() const { return m_dir->filePath(QStringLiteral("ca.pem")); }

    // Another client's plain requests: the status, and for GET the body.
    struct Answer {
        int status = 0;
        QByteArray body;
        QByteArray etag;
    };
    Answer send(const QByteArray &method, const QString &url, const QByteArray &body = {},
                const QList<QPair<QByteArray, QByteArray>> &headers = {});

private:
    Kind m_kind = Kind::radicale;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    bool m_tls = false;
};

} // namespace morvell::testing
