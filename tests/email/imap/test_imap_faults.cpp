#include "core/errors.h"
#include "core/log.h"
#include "data/app_db.h"
#include "email/dovecot/dovecot_server.h"
#include "email/imap/imap_client.h"
#include "email/imap/imap_fault_proxy.h"
#include "email/imap/imap_source.h"
#include "platform/config.h"
#include "support/imap_config.h"
#include "support/wait.h"

#include <QDir>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace morvell;
using morvell::testing::DovecotServer;
using morvell::testing::ImapFaultProxy;
using morvell::testing::pointGmailImapAt;
using morvell::testing::wait;

namespace {
const QString kUser = QStringLiteral("me@example.com");
const QString kPassword = QStringLiteral("app-password");
constexpr qsizetype kHugeBytes = 50 * 1024 * 1024;

QByteArray header(const QByteArray &subject, const QByteArray &date)
{
    return "From: Gen <gen@example.com>\r\nSubject: " + subject + "\r\nDate: " + date + "\r\nMIME-Version: 1.0\r\n";
}

// A 50 MB e-mail: a short text and a large attachment.
QByteArray hugeMail()
{
    return header("Huge", "Tue, 1 Dec 2026 12:00:00 +0000") +
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
           "The big one.\r\n--b\r\nContent-Type: application/octet-stream\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           DovecotServer::base64Attachment(kHugeBytes * 3 / 4) + "--b--\r\n";
}

// 500 MIME parts.
QByteArray manyPartsMail()
{
    QByteArray mail = header("Many parts", "Wed, 2 Dec 2026 12:00:00 +0000") +
                      "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n";
    for (int i = 0; i < 500; ++i)
        mail += "--p\r\nContent-Type: text/plain\r\n\r\nPart " + QByteArray::number(i) + ".\r\n";
    return mail + "--p--\r\n";
}

// A Subject of 100 KB on one line.
QByteArray longSubjectMail()
{
    return header(QByteArray(100 * 1024, 's'), "Thu, 3 Dec 2026 12:00:00 +0000") +
           "Content-Type: text/plain\r\n\r\nLong subject.\r\n";
}

const QList<DovecotServer::Mail> &mails()
{
    static const QList<DovecotServer::Mail> list = {
        {QStringLiteral("alternative.eml"), 2},
        {QStringLiteral("quoted-printable.eml"), 4},
        {QStringLiteral("base64.eml"), 5},
        {QStringLiteral("long-subject"), 6, longSubjectMail()},
        {QStringLiteral("many-parts"), 7, manyPartsMail()},
        {QStringLiteral("huge"), 8, hugeMail()},
        {QStringLiteral("large-attachment.eml"), 16},
    };
    return list;
}

// Sits between the client and Dovecot and passes the bytes on, until the server has sent
// `limit` bytes: then it stops passing them on (a peer gone quiet) or resets both connections.
class Proxy : public QObject {
public:
    enum class Fault { freeze, reset };

    Proxy(quint16 target, qint64 limit, Fault fault) : m_target(target), m_limit(limit), m_fault(fault)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    quint16 port() const { return m_server.serverPort(); }
    bool tripped() const { return m_tripped; }

private:
    void accept()
    {
        QTcpSocket *client = m_server.nextPendingConnection();
        auto *upstream = new QTcpSocket(client);
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
        QObject::connect(client, &QTcpSocket::readyRead, upstream,
                         [client, upstream] { upstream->write(client->readAll()); });
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
            QByteArray bytes = upstream->readAll();
            if (m_tripped)
                return; // swallowed
            if (m_sent + bytes.size() >= m_limit) {
                bytes.truncate(m_limit - m_sent);
                m_tripped = true;
            }
            m_sent += bytes.size();
            client->write(bytes);
            if (m_tripped && m_fault == Fault::reset) {
                client->flush();
                client->abort();
            }
        });
    }

    QTcpServer m_server;
    quint16 m_target;
    qint64 m_limit;
    Fault m_fault;
    qint64 m_sent = 0;
    bool m_tripped = false;
};

struct Synced {
    QStringList ids;
    QString error;
};

// One sync as the application runs it: every message is stored as it arrives.
QCoro::Task<Synced> syncInto(std::shared_ptr<Account> account, std::shared_ptr<AppDb> db)
{
    Synced result;
    ImapSource source(account);
    try {
        co_await source.connect();
        auto stream = source.fetchRecent(QStringLiteral("INBOX"), 30, {});
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            const EmailMessage message = *it;
            co_await db->upsertEmail(message);
            result.ids << message.id;
            co_await ++it;
        }
    } catch (const std::exception &) {
        result.error = errorText(std::current_exception());
    }
    co_await source.disconnect();
    co_return result;
}

std::shared_ptr<Account> account()
{
    return std::make_shared<Account>(MailProvider::gmail, kUser, kPassword);
}
} // namespace

// The IMAP client and source against a real Dovecot that misbehaves: a peer that stops answering
// or resets mid-literal, very large and very complex messages, commands that overlap.
class TestImapFaults : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    QStringList m_log;

    void pointAt(quint16 port) { pointGmailImapAt(port, m_server.caFile()); }

    QCoro::Task<> openClient(ImapClient &client)
    {
        co_await client.connectToServer(QStringLiteral("127.0.0.1"), m_server.port(), m_server.caFile());
        co_await client.login(kUser, kPassword);
        co_await client.select(QStringLiteral("INBOX"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString error = m_server.start(mails(), {{kUser, kPassword}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        setLogSink([this](const QString &line) { m_log << line; });
    }

    void init()
    {
        m_log.clear();
        config::clearOverrides();
        pointAt(m_server.port());
    }

    void cleanupTestCase()
    {
        setLogSink({});
        m_server.stop();
        config::clearOverrides();
    }

    // The client has one waiter: a command sent while another waits for its reply (a LOGOUT
    // during a FETCH) is refused, and the running one completes.
    void secondCommandIsRefused()
    {
        ImapClient client;
        wait(openClient(client));
        auto fetching = client.fetch(QStringLiteral("1:*"), QStringLiteral("(UID BODY.PEEK[HEADER])"), false);
        try {
            wait(client.logout());
            QFAIL("LOGOUT was sent");
        } catch (const Failure &failure) {
            QCOMPARE(failure.message(), QStringLiteral("IMAP LOGOUT refused: FETCH is still waiting for its reply"));
        }
        try {
            wait(client.search(QStringLiteral("ALL")));
            QFAIL("SEARCH was sent");
        } catch (const Failure &failure) {
            QCOMPARE(failure.message(), QStringLiteral("IMAP SEARCH refused: FETCH is still waiting for its reply"));
        }
        QCOMPARE(wait(fetching).size(), mails().size());
        QVERIFY(client.isOpen());
        wait(client.logout());
        QVERIFY(!client.isOpen());
    }

    // The kernel probes an idle connection, so a peer that vanished is noticed.
    void keepAliveIsOn()
    {
        ImapClient client;
        wait(openClient(client));
        const int fd = int(client.socketDescriptor());
        QVERIFY(fd >= 0);
        int on = 0, idle = 0;
        socklen_t size = sizeof on;
        QCOMPARE(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size), 0);
        QCOMPARE(on, 1);
        size = sizeof idle;
        QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size), 0);
        QCOMPARE(idle, 60);
        wait(client.logout());
    }

    // Huge, many-part and long-headed messages all arrive; none takes the sync down.
    void largeAndComplexMessages()
    {
        QTemporaryDir dir;
        auto db = wait(AppDb::openFile(dir.filePath(QStringLiteral("morvell.db"))));
        const Synced synced = wait(syncInto(account(), db));
        QVERIFY2(synced.error.isEmpty(), qPrintable(synced.error));
        QCOMPARE(synced.ids.size(), mails().size());
        const QList<EmailMessage> stored =
            wait(db->emails(QStringLiteral("gmail:me@example.com"), QStringLiteral("INBOX")));
        QCOMPARE(stored.size(), mails().size());
        QHash<QString, EmailMessage> bySubject;
        for (const EmailMessage &listed : stored)
            bySubject.insert(listed.subject.left(20), *wait(db->email(listed.id)));
        QCOMPARE(bySubject.value(QStringLiteral("Huge")).body, QStringLiteral("The big one."));
        QCOMPARE(bySubject.value(QStringLiteral("Many parts")).body, QStringLiteral("Part 0."));
        const EmailMessage longSubject = bySubject.value(QString(20, QLatin1Char('s')));
        QCOMPARE(longSubject.subject.size(), 1000);
        QCOMPARE(longSubject.body, QStringLiteral("Long subject."));
    }

    // A message larger than the client takes whole is read by its first bytes: its record still
    // comes, with a log line, and the session goes on.
    void messageBeyondTheLimitIsReadByItsHead()
    {
        config::setOverride(QStringLiteral("imap.max-message-bytes"), QString::number(1024 * 1024));
        QTemporaryDir dir;
        auto db = wait(AppDb::openFile(dir.filePath(QStringLiteral("morvell.db"))));
        const Synced synced = wait(syncInto(account(), db));
        QVERIFY2(synced.error.isEmpty(), qPrintable(synced.error));
        QCOMPARE(synced.ids.size(), mails().size());
        QCOMPARE(m_log
                     .filter(QRegularExpression(QStringLiteral("^\\[imap\\] message \\d+ has \\d+ bytes; reading its "
                                                               "first 1044480$")))
                     .size(),
                 2); // the 50 MB one and the 6 MB attachment
        const QList<EmailMessage> stored =
            wait(db->emails(QStringLiteral("gmail:me@example.com"), QStringLiteral("INBOX")));
        const auto huge = std::find_if(stored.begin(), stored.end(),
                                       [](const EmailMessage &m) { return m.subject == QStringLiteral("Huge"); });
        QVERIFY(huge != stored.end());
        QCOMPARE(wait(db->email(huge->id))->body, QStringLiteral("The big one."));
    }

    // The server stops sending in the middle of a message (Wi-Fi gone, server stalled): the read
    // ends after the inactivity limit with a clear error instead of hanging the sync, what was
    // stored stays, and the next sync stores the rest, each message once.
    void peerFallsSilentMidLiteral_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("silent") << int(Proxy::Fault::freeze) << "sent nothing for 1 seconds";
        QTest::newRow("connection reset") << int(Proxy::Fault::reset) << "closed the connection";
    }

    void peerFallsSilentMidLiteral()
    {
        QFETCH(int, fault);
        QFETCH(QString, error);
        // Past the first batch of small messages, inside the 50 MB one.
        Proxy proxy(m_server.port(), 4 * 1024 * 1024, Proxy::Fault(fault));
        pointAt(proxy.port());
        config::setOverride(QStringLiteral("imap.read-timeout-ms"), QStringLiteral("1000"));
        QTemporaryDir dir;
        auto db = wait(AppDb::openFile(dir.filePath(QStringLiteral("morvell.db"))));
        const Synced cut = wait(syncInto(account(), db));
        QVERIFY(proxy.tripped());
        QVERIFY2(cut.error.startsWith(QStringLiteral("Exception: IMAP server 127.0.0.1:%1 ").arg(proxy.port())) &&
                     cut.error.contains(error),
                 qPrintable(cut.error));
        QVERIFY(!cut.ids.isEmpty() && cut.ids.size() < mails().size());

        const QString key = QStringLiteral("gmail:me@example.com");
        const QList<EmailMessage> before = wait(db->emails(key, QStringLiteral("INBOX")));
        QCOMPARE(before.size(), cut.ids.size());
        pointAt(m_server.port());
        const Synced again = wait(syncInto(account(), db));
        QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
        const QList<EmailMessage> after = wait(db->emails(key, QStringLiteral("INBOX")));
        QCOMPARE(after.size(), mails().size());
        QSet<QString> ids;
        for (const EmailMessage &message : after)
            ids.insert(message.id);
        QCOMPARE(ids.size(), after.size());
        for (const EmailMessage &kept : before) {
            const auto same =
                std::find_if(after.begin(), after.end(), [&kept](const EmailMessage &m) { return m.id == kept.id; });
            QVERIFY(same != after.end());
            QCOMPARE(same->toMap(), kept.toMap());
        }
    }

    // A server that answers with what Dovecot never would: a flood of untagged lines, a trickle,
    // a response of countless values, answers without end. Each ends the sync with a clear error,
    // soon and in bounded memory, instead of holding it open or growing.
    void hostileAnswers_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<QString>("error");
        const QString slow = QStringLiteral("made too little progress");
        QTest::newRow("EXISTS flood in a FETCH")
            << QByteArray("FETCH") << QByteArray() << QByteArray("* 1 EXISTS\r\n") << 64 * 1024 << 0 << slow;
        QTest::newRow("status flood in a SEARCH")
            << QByteArray("SEARCH") << QByteArray() << QByteArray("* OK still searching\r\n") << 64 * 1024 << 0 << slow;
        QTest::newRow("a byte at a time")
            << QByteArray("SEARCH") << QByteArray() << QByteArray("* SEARCH 1 2 3 4 5 6 7 8 9\r\n") << 1 << 100 << slow;
        QTest::newRow("empty literals without end")
            << QByteArray("FETCH") << QByteArray("* 1 FETCH (BODY[] ") << QByteArray("{0}\r\n ") << 64 * 1024 << 0
            << "a response of more than 1000 values";
        QByteArray atoms = "* SEARCH";
        for (int i = 0; i < 5000; ++i)
            atoms += " 7";
        QTest::newRow("a line of many values")
            << QByteArray("SEARCH") << atoms + "\r\n"
            << QByteArray() << 64 * 1024 << 0 << "a response of more than 1000 values";
        QTest::newRow("FETCH answers without end")
            << QByteArray("FETCH") << QByteArray() << QByteArray("* 1 FETCH (FLAGS ())\r\n") << 64 * 1024 << 0
            << "more than 1000 answers to one FETCH";
    }

    void hostileAnswers()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, chunk);
        QFETCH(int, intervalMs);
        QFETCH(QString, error);
        ImapFaultProxy proxy(m_server.port(), m_server.caFile(), m_server.certFile(), m_server.keyFile());
        proxy.hijack(verb, head, body, chunk, intervalMs);
        pointAt(proxy.port());
        config::setOverride(QStringLiteral("imap.read-timeout-ms"), QStringLiteral("1000"));
        config::setOverride(QStringLiteral("imap.max-response-values"), QStringLiteral("1000"));
        config::setOverride(QStringLiteral("imap.max-kept-responses"), QStringLiteral("1000"));
        QTemporaryDir dir;
        auto db = wait(AppDb::openFile(dir.filePath(QStringLiteral("morvell.db"))));
        const Synced synced = wait(syncInto(account(), db));
        QVERIFY2(synced.error.startsWith(QStringLiteral("Exception: IMAP server 127.0.0.1:%1 ").arg(proxy.port())) &&
                     synced.error.contains(error),
                 qPrintable(synced.error));
        QVERIFY(synced.ids.isEmpty());
    }

    // Between commands (the sync connection waits while extraction finishes) a server may say
    // little; one that keeps talking is dropped with a clear error instead of filling memory.
    void dataBetweenCommandsIsBounded()
    {
        ImapFaultProxy proxy(m_server.port(), m_server.caFile(), m_server.certFile(), m_server.keyFile());
        config::setOverride(QStringLiteral("imap.max-unasked-bytes"), QString::number(64 * 1024));
        ImapClient client;
        wait([&]() -> QCoro::Task<> {
            co_await client.connectToServer(QStringLiteral("127.0.0.1"), proxy.port(), m_server.caFile());
            co_await client.login(kUser, kPassword);
            co_await client.select(QStringLiteral("INBOX"));
        }());
        QByteArray noise;
        for (int i = 0; i < 8000; ++i)
            noise += "* OK nothing to say\r\n";
        proxy.inject(noise);
        QTRY_VERIFY(!client.isOpen());
        try {
            wait(client.noop());
            QFAIL("NOOP was sent");
        } catch (const ConnectionLost &lost) {
            QCOMPARE(lost.message(),
                     QStringLiteral("IMAP server 127.0.0.1:%1 sent more than 65536 bytes while no command was running")
                         .arg(proxy.port()));
        }
    }

    // Messages that vanish between the Date pass and the body FETCH are skipped with a log line,
    // not silently. (Last: it empties the mailbox.)
    void messagesMissingFromTheAnswerAreLogged()
    {
        config::setOverride(QStringLiteral("imap.batch-messages"), QStringLiteral("1"));
        ImapSource source(account());
        wait(source.connect());
        QStringList ids;
        QString error;
        const QString cur = m_server.maildir() + QStringLiteral("/cur");
        auto pull = [&]() -> QCoro::Task<> {
            try {
                auto stream = source.fetchRecent(QStringLiteral("INBOX"), 30, {});
                auto it = co_await stream.begin();
                while (it != stream.end()) {
                    ids << (*it).id;
                    if (ids.size() == 1) {
                        for (const QString &file : QDir(cur).entryList(QDir::Files))
                            QFile::remove(cur + QLatin1Char('/') + file);
                    }
                    co_await ++it;
                }
            } catch (const std::exception &) {
                error = errorText(std::current_exception());
            }
        };
        wait(pull());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Dovecot may still serve one it had read before it noticed; every other one is logged.
        QVERIFY(ids.size() >= 1 && ids.size() < mails().size());
        QCOMPARE(m_log
                     .filter(QRegularExpression(
                         QStringLiteral("^\\[imap\\] message \\d+ was not in the FETCH answer \\(expunged\\?\\); "
                                        "skipped$")))
                     .size(),
                 mails().size() - ids.size());
        wait(source.disconnect());
    }
};

QTEST_GUILESS_MAIN(TestImapFaults)
#include "test_imap_faults.moc"
