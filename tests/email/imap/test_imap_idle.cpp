#include "core/errors.h"
#include "core/log.h"
#include "email/dovecot/dovecot_server.h"
#include "email/imap/imap_client.h"
#include "email/imap/imap_fault_proxy.h"
#include "email/imap/imap_source.h"
#include "platform/config.h"
#include "support/imap_config.h"
#include "support/wait.h"

#include <QTest>

using namespace morvell;
using namespace std::chrono_literals;
using morvell::testing::DovecotServer;
using morvell::testing::ImapFaultProxy;
using morvell::testing::pointGmailImapAt;
using morvell::testing::wait;

namespace {
const QString kUser = QStringLiteral("me@example.com");
const QString kPassword = QStringLiteral("app-password");
constexpr auto kPoll = 100ms;

const QList<DovecotServer::Mail> &mails()
{
    static const QList<DovecotServer::Mail> list = {
        {QStringLiteral("alternative.eml"), 2},
        {QStringLiteral("quoted-printable.eml"), 4},
        {QStringLiteral("base64.eml"), 5},
    };
    return list;
}

// What a store keeps between syncs: the ids and dates of the messages it holds.
struct Store {
    StoredMessages stored;
    QStringList subjects; // of the messages fetched whole, in fetch order
};

// One sync as the application runs it, into `store`; returns the messages fetched whole.
QCoro::Task<QStringList> resync(ImapSource &source, Store &store)
{
    QStringList fetched;
    StoredMessages stored = store.stored;
    stored.onUidValidity = [&store](const QString &, qint64 validity) { store.stored.uidValidity = validity; };
    auto stream = source.fetchRecent(QStringLiteral("INBOX"), 30, {}, stored);
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        const EmailMessage message = *it;
        if (!message.alreadyStored) {
            if (store.stored.ids.contains(message.id))
                throw Failure(QStringLiteral("stored twice: ") + message.id);
            store.stored.ids.insert(message.id);
            store.stored.dates.insert(message.id, message.date.dateTime());
            store.subjects << message.subject;
            fetched << message.subject;
        }
        co_await ++it;
    }
    co_return fetched;
}
} // namespace

// The IMAP source keeping its connection on the inbox after a sync, against a real Dovecot
// behind a proxy that reads the IMAP between them and can make the server misbehave.
class TestImapIdle : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<ImapFaultProxy> m_proxy;
    QStringList m_log;

    std::shared_ptr<Account> account() const
    {
        return std::make_shared<Account>(MailProvider::gmail, kUser, kPassword);
    }

    QString deliver(const QString &subject)
    {
        return m_server.doveadm({QStringLiteral("save"), QStringLiteral("-u"), kUser}, {},
                                DovecotServer::plainMail(subject));
    }

    // Connected through the proxy, with everything in the mailbox stored.
    void openSynced(ImapSource &source, Store &store)
    {
        wait(source.connect());
        wait(resync(source, store));
        QVERIFY(!store.stored.ids.isEmpty());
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
        m_proxy = std::make_unique<ImapFaultProxy>(m_server.port(), m_server.caFile(), m_server.certFile(),
                                                   m_server.keyFile());
        pointGmailImapAt(m_proxy->port(), m_server.caFile());
    }

    void cleanup() { m_proxy.reset(); }

    void cleanupTestCase()
    {
        setLogSink({});
        m_server.stop();
        config::clearOverrides();
    }

    // A message delivered while the source idles ends the wait with its UID, and the resync that
    // follows fetches that message alone; the source then goes back to IDLE, and a stop ends the
    // wait cleanly so the session can log out.
    void deliveryEndsTheIdle()
    {
        ImapSource source(account());
        Store store;
        openSynced(source, store);
        auto waiting = source.waitForNewMessages(kPoll);
        QTRY_COMPARE(m_proxy->idles(), 1);
        QCOMPARE(deliver(QStringLiteral("Delivered while idling")), QString());
        const QList<quint32> uids = wait(waiting);
        QCOMPARE(uids.size(), 1);
        QCOMPARE(wait(resync(source, store)), QStringList{QStringLiteral("Delivered while idling")});

        auto again = source.waitForNewMessages(kPoll);
        QTRY_COMPARE(m_proxy->idles(), 2);
        source.stopWaiting();
        QCOMPARE(wait(again), QList<quint32>{});
        QCOMPARE(m_proxy->count("DONE"), 2);
        wait(source.disconnect());
        QCOMPARE(m_proxy->commands().last(), QByteArray("LOGOUT"));
    }

    // A disconnect while the source waits (the account is being removed) ends the wait at once,
    // in IDLE and between NOOPs alike, instead of leaving it to hang on a dropped connection.
    void disconnectEndsTheWait_data()
    {
        QTest::addColumn<bool>("idle");
        QTest::newRow("in IDLE") << true;
        QTest::newRow("between NOOPs") << false;
    }

    void disconnectEndsTheWait()
    {
        QFETCH(bool, idle);
        if (!idle)
            m_proxy->hideCapability("IDLE");
        ImapSource source(account());
        Store store;
        openSynced(source, store);
        auto waiting = source.waitForNewMessages(std::chrono::minutes(15));
        if (idle)
            QTRY_COMPARE(m_proxy->idles(), 1);
        else
            QTRY_VERIFY(!m_log.filter(QStringLiteral("does not offer IDLE")).isEmpty());
        wait(source.disconnect());
        try {
            QCOMPARE(wait(waiting), QList<quint32>{});
        } catch (const ConnectionLost &) {
        }
        QCOMPARE(m_proxy->count("LOGOUT"), 0);
    }

    // IDLE is ended and begun again before the server's limit, without a word to the caller.
    void idleIsRenewed()
    {
        config::setOverride(QStringLiteral("imap.idle-renew-ms"), QStringLiteral("150"));
        ImapSource source(account());
        Store store;
        openSynced(source, store);
        auto waiting = source.waitForNewMessages(kPoll);
        QTRY_VERIFY(m_proxy->idles() >= 3);
        QCOMPARE(deliver(QStringLiteral("After renewals")), QString());
        QCOMPARE(wait(waiting).size(), 1);
        QCOMPARE(m_proxy->count("UID SEARCH"), 1); // the one after the delivery
        QCOMPARE(wait(resync(source, store)), QStringList{QStringLiteral("After renewals")});
        wait(source.disconnect());
    }

    // A server without IDLE, or one that refuses it, is asked with NOOP on the polling timer;
    // a refusal is taken once, not retried on every round.
    void pollsWithoutIdle_data()
    {
        QTest::addColumn<QByteArray>("refusal");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<qsizetype>("idleCommands");
        QTest::newRow("no IDLE capability") << QByteArray() << true << qsizetype(0);
        QTest::newRow("IDLE answered NO") << QByteArray("NO") << false << qsizetype(1);
        QTest::newRow("IDLE answered BAD") << QByteArray("BAD") << false << qsizetype(1);
    }

    void pollsWithoutIdle()
    {
        QFETCH(QByteArray, refusal);
        QFETCH(bool, hidden);
        QFETCH(qsizetype, idleCommands);
        if (hidden)
            m_proxy->hideCapability("IDLE");
        if (!refusal.isEmpty())
            m_proxy->refuseIdle(refusal);
        ImapSource source(account());
        Store store;
        openSynced(source, store);
        auto waiting = source.waitForNewMessages(kPoll);
        QTRY_VERIFY(m_proxy->count("NOOP") >= 2);
        QCOMPARE(deliver(QStringLiteral("Found by NOOP")), QString());
        QCOMPARE(wait(waiting).size(), 1);
        QCOMPARE(m_proxy->count("IDLE"), idleCommands);
        QCOMPARE(wait(resync(source, store)), QStringList{QStringLiteral("Found by NOOP")});
        QVERIFY(!m_log.filter(QStringLiteral("checking with NOOP every 0.1 s")).isEmpty());
        wait(source.disconnect());
    }

    // Untagged noise while idling: data of another mailbox leaves the IDLE alone; a storm of
    // EXISTS (counts that mean nothing) ends it, and the UIDs show that nothing is new, so the
    // source idles again. Either way the one real delivery is reported once.
    void untaggedNoise_data()
    {
        QTest::addColumn<QByteArray>("noise");
        QTest::addColumn<qsizetype>("searches"); // UID SEARCH the noise leads to
        QByteArray storm;
        for (int i = 0; i < 500; ++i)
            storm += "* " + QByteArray::number(1000 + i % 7) + " EXISTS\r\n";
        QTest::newRow("another mailbox") << QByteArray("* STATUS Archive (MESSAGES 40 UIDNEXT 90)\r\n"
                                                       "* LIST (\\HasNoChildren) \"/\" Archive\r\n"
                                                       "* OK [UIDNEXT 4000] Archive\r\n")
                                         << qsizetype(0);
        // One UID SEARCH per wake: a storm is one wake, not one per line.
        QTest::newRow("EXISTS storm") << storm << qsizetype(1);
    }

    void untaggedNoise()
    {
        QFETCH(QByteArray, noise);
        QFETCH(qsizetype, searches);
        // IDLE renewed often: one begun after the noise was read shows how the source took it.
        config::setOverride(QStringLiteral("imap.idle-renew-ms"), QStringLiteral("150"));
        ImapSource source(account());
        Store store;
        openSynced(source, store);
        const qsizetype searchedBefore = m_proxy->count("UID SEARCH");
        auto waiting = source.waitForNewMessages(kPoll);
        QTRY_VERIFY(m_proxy->idles() >= 1);
        const int idles = m_proxy->idles();
        m_proxy->inject(noise);
        // The IDLE after next follows the server's answers to what came after the noise.
        QTRY_VERIFY(m_proxy->idles() >= idles + 2);
        QCOMPARE(m_proxy->count("UID SEARCH") - searchedBefore, searches);
        // The delivery's EXISTS comes after the noise on the same connection.
        QCOMPARE(deliver(QStringLiteral("After the noise")), QString());
        QCOMPARE(wait(waiting).size(), 1);
        QCOMPARE(m_proxy->count("UID SEARCH") - searchedBefore, searches + 1);
        QCOMPARE(wait(resync(source, store)), QStringList{QStringLiteral("After the noise")});
        wait(source.disconnect());
    }

    // A server that puts an EXISTS into every UID SEARCH answer, the same count or one that grows
    // each time: after a wake that finds nothing new the source idles again (a grown count is
    // looked at once more), instead of searching at round-trip speed.
    void existsInTheSearchAnswerIsNoNews_data()
    {
        QTest::addColumn<bool>("growing");
        QTest::addColumn<qsizetype>("searches");
        QTest::newRow("the same count") << false << qsizetype(1);
        QTest::newRow("a count that grows") << true << qsizetype(2);
    }

    void existsInTheSearchAnswerIsNoNews()
    {
        QFETCH(bool, growing);
        QFETCH(qsizetype, searches);
        ImapSource source(account());
        Store store;
        openSynced(source, store);
        int count = 3;
        m_proxy->injectOn("UID SEARCH", [&count, growing] {
            return "* " + QByteArray::number(growing ? ++count : count) + " EXISTS\r\n";
        });
        const qsizetype searchedBefore = m_proxy->count("UID SEARCH");
        auto waiting = source.waitForNewMessages(kPoll);
        QTRY_COMPARE(m_proxy->idles(), 1);
        m_proxy->inject("* 3 EXISTS\r\n");
        QTRY_COMPARE(m_proxy->idles(), 2);
        QCOMPARE(m_proxy->count("UID SEARCH") - searchedBefore, searches);
        QCOMPARE(deliver(QStringLiteral("After the echo")), QString());
        QCOMPARE(wait(waiting).size(), 1);
        QCOMPARE(wait(resync(source, store)), QStringList{QStringLiteral("After the echo")});
        wait(source.disconnect());
    }

    // The connection reset while idling, in the UID SEARCH after the wake or in the FETCH of the
    // resync: the failure is a ConnectionLost, and a new connection's resync stores the message
    // delivered meanwhile exactly once.
    void resetIsRecoverable_data()
    {
        QTest::addColumn<QByteArray>("during");
        QTest::newRow("IDLE") << QByteArray("IDLE");
        QTest::newRow("UID SEARCH after the wake") << QByteArray("UID SEARCH");
        QTest::newRow("UID FETCH of the resync") << QByteArray("UID FETCH");
    }

    void resetIsRecoverable()
    {
        QFETCH(QByteArray, during);
        ImapSource source(account());
        Store store;
        openSynced(source, store);
        const QString subject = QStringLiteral("Delivered around a reset (%1)").arg(QString::fromLatin1(during));
        auto waiting = source.waitForNewMessages(kPoll);
        QTRY_COMPARE(m_proxy->idles(), 1);
        if (during == "IDLE")
            m_proxy->resetAll();
        else
            m_proxy->resetOn(during);
        QCOMPARE(deliver(subject), QString());
        try {
            const QList<quint32> uids = wait(waiting);
            QCOMPARE(during, QByteArray("UID FETCH"));
            QCOMPARE(uids.size(), 1);
            wait(resync(source, store));
            QFAIL("the resync went through the reset");
        } catch (const ConnectionLost &lost) {
            QVERIFY2(lost.message().startsWith(QStringLiteral("IMAP server 127.0.0.1:%1 ").arg(m_proxy->port())),
                     qPrintable(lost.message()));
        }
        QVERIFY(!store.subjects.contains(subject));

        wait(source.connect());
        QCOMPARE(wait(resync(source, store)), QStringList{subject});
        QCOMPARE(wait(resync(source, store)), QStringList{});
        QCOMPARE(m_proxy->connections(), 2);
        wait(source.disconnect());
    }

    // Which failures are worth another try: a connection that cannot be made or breaks is a
    // ConnectionLost; a certificate that fails verification or a refused login is not, so the
    // layer above never retries them in a loop.
    void connectFailuresSayWhetherToRetry_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("lost");
        QTest::newRow("nothing listens") << "port" << true;
        QTest::newRow("reset during LOGIN") << "reset" << true;
        QTest::newRow("untrusted certificate") << "certificate" << false;
        QTest::newRow("wrong password") << "password" << false;
    }

    void connectFailuresSayWhetherToRetry()
    {
        QFETCH(QString, fault);
        QFETCH(bool, lost);
        auto who = fault == QStringLiteral("password")
                       ? std::make_shared<Account>(MailProvider::gmail, kUser, QStringLiteral("not the app password"))
                       : account();
        if (fault == QStringLiteral("port"))
            config::setOverride(QStringLiteral("imap.gmail.port"), QString::number(DovecotServer::freePort()));
        else if (fault == QStringLiteral("reset"))
            m_proxy->resetOn("LOGIN");
        else if (fault == QStringLiteral("certificate"))
            config::setOverride(QStringLiteral("imap.ca-file"), QString());
        ImapSource source(who);
        try {
            wait(source.connect());
            QFAIL("connected");
        } catch (const Failure &failure) {
            QCOMPARE(dynamic_cast<const ConnectionLost *>(&failure) != nullptr, lost);
        }
    }

    // A stored message expunged while idling, then a delivery: the expunge is no news, the
    // delivery is, and the stored one stays stored.
    void expungeOfAStoredMessage()
    {
        // IDLE renewed often: one begun after the EXPUNGE was read shows how the source took it.
        config::setOverride(QStringLiteral("imap.idle-renew-ms"), QStringLiteral("150"));
        ImapSource source(account());
        Store store;
        openSynced(source, store);
        const qsizetype before = store.stored.ids.size();
        const qsizetype searchedBefore = m_proxy->count("UID SEARCH");
        auto waiting = source.waitForNewMessages(kPoll);
        QTRY_VERIFY(m_proxy->idles() >= 1);
        QCOMPARE(m_server.doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), kUser, QStringLiteral("mailbox"),
                                   QStringLiteral("INBOX"), QStringLiteral("SUBJECT"), QStringLiteral("Quoted")}),
                 QString());
        QTRY_VERIFY(std::any_of(m_proxy->toClient().begin(), m_proxy->toClient().end(),
                                [](const QByteArray &line) { return line.contains(" EXPUNGE"); }));
        // The IDLE after next follows the server's answers to what came after the EXPUNGE.
        const int idles = m_proxy->idles();
        QTRY_VERIFY(m_proxy->idles() >= idles + 2);
        QCOMPARE(m_proxy->count("UID SEARCH"), searchedBefore);
        QCOMPARE(deliver(QStringLiteral("After the expunge")), QString());
        QCOMPARE(wait(waiting).size(), 1);
        QCOMPARE(wait(resync(source, store)), QStringList{QStringLiteral("After the expunge")});
        QCOMPARE(store.stored.ids.size(), before + 1);
        wait(source.disconnect());
    }
};

QTEST_GUILESS_MAIN(TestImapIdle)
#include "test_imap_idle.moc"
