/*
 * Runs a real Dovecot server for tests. start() builds a temporary directory holding a Maildir
 * filled from fixtures or generated messages and a passwd file of plain-text users, then runs the
 * dovecot-fixture script on a free loopback port. kick() and doveadm() use the configuration the
 * script writes into that directory, so they work only after a successful start(). stop(), also
 * called by the destructor, stops the server only if start() succeeded.
 */
#include "dovecot_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

namespace morvell::testing {

namespace {
const QString kScript = QStringLiteral(MORVELL_SOURCE_DIR "/tests/email/dovecot/dovecot-fixture");
// Size of the generated attachment that stands in for "@ATTACHMENT@" in a fixture.
constexpr qsizetype kAttachmentBytes = 6 * 1024 * 1024;

// Runs a program, feeds it `input` and waits up to 60 seconds. It returns an empty string on
// success, or an error text that includes the program's merged output and error streams.
QString run(const QString &program, const QStringList &args, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return program + QStringLiteral(" did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
    return {};
}

} // namespace

QByteArray DovecotServer::plainMail(const QString &subject, const QByteArray &ask)
{
    // Lines end in CRLF as RFC 5322 requires. The empty line before `ask` separates the headers
    // from the body.
    return "From: Gen <gen@example.com>\r\nTo: me@example.com\r\nSubject: " + subject.toUtf8() +
           "\r\nDate: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() +
           "\r\nContent-Type: text/plain\r\n\r\n" + ask + "\r\n";
}

QByteArray DovecotServer::base64Attachment(qsizetype bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run. fillRange writes 32-bit words, so a size
    // of 6 MiB fills raw.size() / 4 words with no tail left over.
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    const QByteArray encoded = raw.toBase64();
    QByteArray wrapped;
    // Each 76-character line gains 2 bytes of CRLF, which is encoded.size() / 38 bytes in all.
    wrapped.reserve(encoded.size() + encoded.size() / 38);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        wrapped += encoded.mid(i, 76) + "\r\n";
    return wrapped;
}

quint16 DovecotServer::freePort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. The listener closes when `server` goes out of
    // scope, leaving the port unused but not reserved.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString DovecotServer::start(const QList<Mail> &mails, const QList<User> &users)
{
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return QStringLiteral("no temporary directory");
    QDir dir(m_dir->path());
    // Maildir needs cur, new and tmp. Fixtures go straight to cur.
    dir.mkpath(QStringLiteral("Maildir/cur"));
    dir.mkpath(QStringLiteral("Maildir/new"));
    dir.mkpath(QStringLiteral("Maildir/tmp"));

    const QString fixtures = qEnvironmentVariable("MORVELL_TEST_DATA") + QStringLiteral("/imap/");
    const QDateTime now = QDateTime::currentDateTime();
    for (qsizetype i = 0; i < mails.size(); ++i) {
        QByteArray content = mails[i].content;
        if (content.isEmpty()) {
            QFile in(fixtures + mails[i].file);
            if (!in.open(QIODevice::ReadOnly))
                return QStringLiteral("cannot read fixture ") + in.fileName();
            content = in.readAll();
        }
        if (content.contains("@ATTACHMENT@"))
            content.replace("@ATTACHMENT@", base64Attachment(kAttachmentBytes).chopped(2));
        const QDateTime received = now.addDays(-mails[i].daysAgo);
        // Maildir name "<seconds>.M<index>P1.morvell:2,". The index keeps names unique when two
        // mails share a day, and ":2," carries no flags, so the message is unseen.
        const QString name = QStringLiteral("Maildir/cur/%1.M%2P1.morvell:2,").arg(received.toSecsSinceEpoch()).arg(i);
        QFile out(dir.filePath(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            return QStringLiteral("cannot write ") + out.fileName();
        out.close();
        // The file is reopened because setFileTime needs an open file. The modification time
        // becomes the message's INTERNALDATE.
        out.open(QIODevice::ReadWrite);
        out.setFileTime(received, QFileDevice::FileModificationTime);
    }

    QFile passwd(dir.filePath(QStringLiteral("passwd")));
    if (!passwd.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write passwd");
    for (const User &user : users)
        passwd.write((user.name + QStringLiteral(":{PLAIN}") + user.password + QStringLiteral("::::::") + user.extra +
                      QLatin1Char('\n'))
                         .toUtf8());
    passwd.close();

    // Dovecot goes down with this process even when a test aborts. A suite running beside this one
    // may take the picked port before Dovecot binds it: then another port.
    QString error;
    // Up to three ports are tried. Any error other than "Address already in use" ends the loop at
    // once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        error = run(kScript, {QStringLiteral("start"), m_dir->path(), QString::number(m_port),
                              QString::number(QCoreApplication::applicationPid())});
        if (!error.contains(QLatin1String("Address already in use")))
            break;
    }
    // Marked as running only without an error, so stop() does not call the script for a server
    // that never started.
    m_running = error.isEmpty();
    return error;
}

QString DovecotServer::kick(const QString &user)
{
    const QString config = m_dir->filePath(QStringLiteral("dovecot.conf"));
    const QString error = run(QStringLiteral("doveadm"), {QStringLiteral("-c"), config, QStringLiteral("kick"), user});
    if (!error.isEmpty())
        return error;
    // The kick only signals the session's process; wait until it is gone.
    for (int i = 0; i < 100; ++i) {
        QProcess who;
        who.start(QStringLiteral("doveadm"), {QStringLiteral("-c"), config, QStringLiteral("who"), user});
        who.waitForFinished(10000);
        if (!who.readAllStandardOutput().contains(user.toUtf8()))
            return {};
        QThread::msleep(50);
    }
    return QStringLiteral("the session of ") + user + QStringLiteral(" outlived the kick");
}

QString DovecotServer::doveadm(const QStringList &args, const QString &maildirName, const QByteArray &input)
{
    QStringList options = {QStringLiteral("-c"), m_dir->filePath(QStringLiteral("dovecot.conf"))};
    // doveadm looks users up without the passdb, so it does not see their extra fields.
    if (!maildirName.isEmpty())
        options << QStringLiteral("-o")
                << QStringLiteral("mail_location=maildir:") + m_dir->filePath(QStringLiteral("home/") + maildirName);
    return run(QStringLiteral("doveadm"), options + args, input);
}

void DovecotServer::stop()
{
    // Only a started server is stopped, so stop() called by the destructor after an explicit
    // stop() does nothing.
    if (m_running)
        run(kScript, {QStringLiteral("stop"), m_dir->path()});
    m_running = false;
}

} // namespace morvell::testing
