/*
 * Runs a local CalDAV server, Radicale or Xandikos, as a child process for tests and sends raw
 * HTTP requests to it. start makes a temporary folder, and for TLS an OpenSSL-made CA and server
 * certificate, then launches the server on a free port. It retries on another port when the chosen
 * one is taken, and it returns an empty string on success or an error text. base and send rely on
 * the kind, TLS flag and port that start records, and stop ends the process.
 */
#include "caldav_server.h"

#include "email/dovecot/dovecot_server.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

namespace morvell::testing {

namespace {
// Output from stdout and stderr is merged and the wait lasts up to 60 s. A timeout, crash or
// nonzero exit returns the program name with its output, and success returns an empty string.
QString run(const QString &program, const QStringList &args, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
    return {};
}

// A CA of the test's own and a certificate it signed for 127.0.0.1, in `folder`.
QString makeCertificates(const QString &folder)
{
    QFile ext(folder + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly) ||
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n") < 0)
        return QStringLiteral("cannot write server.ext");
    ext.close();
    const QList<QStringList> steps = {
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
         QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
         QStringLiteral("/CN=Morvell Test CA"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
         QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-addext"),
         QStringLiteral("basicConstraints=critical,CA:TRUE")},
        {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
         QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"),
         QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr")},
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
         QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
         QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
         QStringLiteral("server.ext"), QStringLiteral("-out"), QStringLiteral("server.pem")},
    };
    // The steps run in order and stop at the first failure, because signing needs ca.pem, ca.key
    // and server.csr from the first two. -nodes leaves the keys unencrypted, so the server loads
    // them without a passphrase.
    for (const QStringList &step : steps) {
        const QString error = run(QStringLiteral("openssl"), step, folder);
        if (!error.isEmpty())
            return error;
    }
    return {};
}
} // namespace

QString CaldavServer::start(Kind kind, bool tls)
{
    m_kind = kind;
    m_tls = tls;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return QStringLiteral("no temporary directory");
    if (tls) {
        const QString error = makeCertificates(m_dir->path());
        if (!error.isEmpty())
            return error;
    }
    QString error;
    // A port is only known to be free when it is picked, so another process may bind it first; up
    // to three ports are tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = DovecotServer::freePort();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // The server goes down with the test, also when the test dies.
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        const QString store = m_dir->filePath(QStringLiteral("store"));
        if (kind == Kind::radicale) {
            const QString users = m_dir->filePath(QStringLiteral("users"));
            QFile file(users);
            // Radicale reads this htpasswd file with plain encryption as one "user:password" line.
            if (!file.open(QIODevice::WriteOnly) || file.write((user() + QLatin1Char(':') + password()).toUtf8()) < 0)
                return QStringLiteral("cannot write the user file");
            file.close();
            QStringList args{QStringLiteral("-m"),
                             QStringLiteral("radicale"),
                             QStringLiteral("--storage-filesystem-folder=") + store,
                             QStringLiteral("--server-hosts"),
                             QStringLiteral("127.0.0.1:%1").arg(m_port),
                             QStringLiteral("--auth-type"),
                             QStringLiteral("htpasswd"),
                             QStringLiteral("--auth-htpasswd-filename"),
                             users,
                             QStringLiteral("--auth-htpasswd-encryption"),
                             QStringLiteral("plain")};
            if (tls)
                args << QStringLiteral("--server-ssl") << QStringLiteral("True")
                     << QStringLiteral("--server-certificate") << m_dir->filePath(QStringLiteral("server.pem"))
                     << QStringLiteral("--server-key") << m_dir->filePath(QStringLiteral("server.key"));
            // Debian's interpreter, which has the module, whatever python3 is first on PATH.
            m_process->start(QStringLiteral("/usr/bin/python3"), args);
        } else {
            // Xandikos gets no TLS arguments, so it serves plain HTTP whatever tls is, and base
            // matches that.
            m_process->start(QStringLiteral("xandikos"),
                             {QStringLiteral("--defaults"), QStringLiteral("-d"), store, QStringLiteral("-l"),
                              QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port)});
        }
        // Readiness is then polled by connecting: up to 300 tries of at most 100 ms plus a 50 ms
        // pause, about 45 s. Polling stops early once the process has exited.
        if (!m_process->waitForStarted(10000))
            return name() + QStringLiteral(" did not start: ") + m_process->errorString();
        // Ready once it takes connections.
        for (int i = 0; i < 300 && m_process->state() == QProcess::Running; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (probe.waitForConnected(100))
                return {};
            QThread::msleep(50);
        }
        m_process->waitForFinished(1000);
        error = name() + QStringLiteral(" did not listen: ") + QString::fromLocal8Bit(m_process->readAll());
        // A suite beside this one took the port meanwhile: another one.
        if (!error.contains(QLatin1String("in use")))
            break;
    }
    m_process.reset();
    return error;
}

void CaldavServer::stop()
{
    if (!m_process)
        return;
    // Sends SIGTERM first and allows up to 5 s before SIGKILL. After a stop or a failed start
    // there is no process, so a second call returns at once.
    m_process->terminate();
    if (!m_process->waitForFinished(5000))
        m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

QString CaldavServer::base() const
{
    // For Radicale this is the test user's collection root, using https when started with TLS.
    // Xandikos is always http, at its calendars path.
    if (m_kind == Kind::radicale)
        return QStringLiteral("%1://127.0.0.1:%2/%3/")
            .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_port)
            .arg(user());
    return QStringLiteral("http://127.0.0.1:%1/user/calendars/").arg(m_port);
}

CaldavServer::Answer CaldavServer::send(const QByteArray &method, const QString &url, const QByteArray &body,
                                        const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    // Basic credentials go on every request. Caller headers are set afterwards, so a header of the
    // same name replaces them.
    request.setRawHeader("Authorization", "Basic " + (user() + QLatin1Char(':') + password()).toUtf8().toBase64());
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    if (!body.isEmpty() && !request.hasRawHeader("Content-Type"))
        request.setRawHeader("Content-Type", "text/calendar; charset=utf-8");
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    // The local event loop blocks the caller until the reply finishes while still dispatching
    // events, which makes send synchronous.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    // A reply with no HTTP status, such as a refused connection, gives status 0, and etag is empty
    // when the server sends none.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.etag = reply->rawHeader("ETag");
    reply->deleteLater();
    return answer;
}

} // namespace morvell::testing
