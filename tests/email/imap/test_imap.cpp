/*
 * Tests the IMAP source against a local Dovecot server that initTestCase starts once, with fixed
 * mails and four accounts, after pointing the Gmail provider at it. A 30-day fetch made there is
 * kept in m_window, and most later tests compare against it. The helpers drain a stream and record
 * each message, whether the next one was already in hand, every total callback and any error text,
 * so failures become values that can be checked. Tests that change config overrides or the server
 * address reset them themselves, and init points back at Dovecot before each test.
 */
#include "core/errors.h"
#include "core/log.h"
#include "email/dovecot/dovecot_server.h"
#include "email/imap/imap_message.h"
#include "email/imap/imap_source.h"
#include "platform/config.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/imap_config.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace morvell;
using morvell::testing::CliRun;
using morvell::testing::DovecotServer;
using morvell::testing::isRfc3339;
using morvell::testing::pointGmailImapAt;
using morvell::testing::runCli;
using morvell::testing::writeFile;

namespace {
const QString kUser = QStringLiteral("me@example.com");
const QString kPassword = QStringLiteral("app-password");

// Received 2 to 17 days ago, except old.eml at 60 days.
const QList<DovecotServer::Mail> kMails = {
    {QStringLiteral("alternative.eml"), 2},
    {QStringLiteral("html-only.eml"), 3},
    {QStringLiteral("quoted-printable.eml"), 4},
    {QStringLiteral("base64.eml"), 5},
    {QStringLiteral("latin1.eml"), 6},
    {QStringLiteral("windows-1252.eml"), 7},
    {QStringLiteral("encoded-subject.eml"), 8},
    {QStringLiteral("no-date.eml"), 9},
    {QStringLiteral("no-subject.eml"), 10},
    {QStringLiteral("empty-subject.eml"), 11},
    {QStringLiteral("quoted-name.eml"), 12},
    {QStringLiteral("bare-address.eml"), 13},
    {QStringLiteral("no-from.eml"), 14},
    {QStringLiteral("long-body.eml"), 15},
    {QStringLiteral("large-attachment.eml"), 16},
    {QStringLiteral("raw-from.eml"), 17},
    {QStringLiteral("old.eml"), 60},
};

// What drain collects: inHand[i] belongs to messages[i], and error stays empty when the stream
// ends normally.
struct Fetched {
    QList<EmailMessage> messages;
    // Whether the source had the next message in hand when each one came.
    QList<bool> inHand;
    // One entry per onTotal call, so a test can tell "called once with N" from "never called".
    QList<int> totals;
    QString error;
};

// Takes the first message of a stream and drops the stream.
QCoro::Task<QString> firstId(EmailSource *source)
{
    // Returning after the first step destroys the stream while later batches may still be pending;
    // droppedStreamLeavesTheSessionUsable relies on that. An empty stream gives an empty id.
    auto stream = source->fetchRecent(QStringLiteral("INBOX"), 30, {});
    auto it = co_await stream.begin();
    co_return it == stream.end() ? QString() : (*it).id;
}

// Pulls the whole stream; `afterFirst` runs once the first message has been taken.
QCoro::Task<Fetched> drain(EmailSource *source, std::optional<int> window, std::function<void()> afterFirst = {})
{
    // Messages taken before an exception stay in the result, so a test can check what arrived
    // before a failure.
    Fetched result;
    auto onTotal = [&result](int total) { result.totals.append(total); };
    try {
        // Reads the "Work" label, while firstId reads INBOX; a nullopt window means no date limit.
        auto stream = source->fetchRecent(QStringLiteral("Work"), window, onTotal);
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            result.messages.append(*it);
            // Read right after taking a message and before advancing, so it tells whether the
            // following message came in the same answer.
            result.inHand.append(source->nextInHand());
            // Fires once, after the first message and before the stream asks for more, so a test
            // can act between two batches.
            if (result.messages.size() == 1 && afterFirst)
                afterFirst();
            co_await ++it;
        }
    } catch (const std::exception &) {
        // Every expected error in these tests begins with "Exception: ", which comes from this
        // text.
        result.error = errorText(std::current_exception());
    }
    co_return result;
}

// Always the gmail provider, which pointAt redirects to the local server.
std::shared_ptr<Account> account(const QString &user = kUser, const QString &password = kPassword)
{
    return std::make_shared<Account>(MailProvider::gmail, user, password);
}

// Uses a fresh source per call so no session state carries over; drain catches errors, so
// disconnect is still reached after a failed fetch.
Fetched connectAndFetch(std::optional<int> window)
{
    ImapSource source(account());
    morvell::testing::wait(source.connect());
    Fetched fetched = morvell::testing::wait(drain(&source, window));
    morvell::testing::wait(source.disconnect());
    return fetched;
}

// Returns an empty string when connecting works, disconnecting first; on failure it returns the
// error text and skips disconnect.
QString connectError(const std::shared_ptr<Account> &account)
{
    ImapSource source(account);
    try {
        morvell::testing::wait(source.connect());
    } catch (const std::exception &) {
        return errorText(std::current_exception());
    }
    morvell::testing::wait(source.disconnect());
    return {};
}
} // namespace

class TestImap : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    // The baseline 30-day fetch made once in initTestCase.
    Fetched m_window;

    // trustCa false passes an empty CA path, which the untrusted-certificate case uses.
    void pointAt(quint16 port, bool trustCa = true) { pointGmailImapAt(port, trustCa ? m_server.caFile() : QString()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Seeds four accounts: the default one, one whose password holds a quote, a backslash and
        // a space, one with a non-ASCII password, and one whose userdb_mail points at an empty
        // maildir for emptyInbox.
        const QString error =
            m_server.start(kMails, {{kUser, kPassword},
                                    {QStringLiteral("quote@example.com"), QStringLiteral("pa\"ss\\wo rd")},
                                    {QStringLiteral("utf8@example.com"), QString::fromUtf8("pässwörd ✓")},
                                    {QStringLiteral("empty@example.com"), QStringLiteral("empty"),
                                     QStringLiteral("userdb_mail=maildir:~/empty")}});
        // start returns an empty string on success and the reason otherwise.
        QVERIFY2(error.isEmpty(), qPrintable(error));
        pointAt(m_server.port());
        m_window = connectAndFetch(30);
        QVERIFY2(m_window.error.isEmpty(), qPrintable(m_window.error));
    }

    // Some tests point the client at another port, so each test begins pointed at Dovecot again.
    void init() { pointAt(m_server.port()); }

    void cleanupTestCase()
    {
        m_server.stop();
        config::clearOverrides();
    }

    // The transport hands each message over whole: every fetched record is what the decoder
    // makes of its fixture's bytes (the decoding itself is tested on the function).
    void deliversEachMessageWhole()
    {
        for (const DovecotServer::Mail &mail : kMails) {
            // old.eml at 60 days is outside the 30-day window, so it is not in m_window.
            if (mail.daysAgo > 30)
                continue;
            // The id "1" is a placeholder because ids are never compared here. Records are matched
            // by subject, since fetch order and UIDs differ from the fixture list.
            const EmailMessage expected = imapEmailMessage(
                *account(), morvell::testing::fixture(QStringLiteral("imap/") + mail.file), QStringLiteral("1"));
            const auto found = std::find_if(m_window.messages.begin(), m_window.messages.end(),
                                            [&](const EmailMessage &m) { return m.subject == expected.subject; });
            QVERIFY2(found != m_window.messages.end(), qPrintable(mail.file));
            QCOMPARE(found->sender, expected.sender);
            QCOMPARE(found->body, expected.body);
            QCOMPARE(found->account, expected.account);
            QCOMPARE(found->messageId, expected.messageId);
            // An undated message takes its arrival time, which the fixture alone cannot give.
            if (mail.file != QLatin1String("no-date.eml"))
                QCOMPARE(found->date, expected.date);
        }
    }

    // The window leaves out the 60-day-old message; one onTotal before the stream, newest first
    // with the undated message at its arrival (INTERNALDATE, 9 days ago), ids from the UIDs.
    void windowOrderAndTotal()
    {
        // 17 mails minus old.eml gives exactly one call with 16.
        QCOMPARE(m_window.totals, QList<int>{int(kMails.size()) - 1});
        QCOMPARE(m_window.messages.size(), kMails.size() - 1);
        const auto undated = std::find_if(m_window.messages.cbegin(), m_window.messages.cend(),
                                          [](const EmailMessage &m) { return m.subject == QLatin1String("No date"); });
        QVERIFY(undated != m_window.messages.cend());
        // Seconds from "now minus 9 days" to the undated message's date. The mail was stored
        // before this runs, so the value is zero or slightly negative; a message stored 30 s
        // earlier gives -30.
        const qint64 arrival = QDateTime::currentDateTime().addDays(-9).secsTo(undated->date.dateTime());
        QVERIFY2(arrival > -120 && arrival <= 0, qPrintable(undated->date.toIso8601()));
        QSet<QString> ids;
        // User, a colon, then a positive integer with no leading zero.
        const QRegularExpression idForm(QStringLiteral("^me@example\\.com:[1-9][0-9]*$"));
        for (qsizetype i = 0; i < m_window.messages.size(); ++i) {
            const EmailMessage &message = m_window.messages[i];
            QVERIFY2(idForm.match(message.id).hasMatch(), qPrintable(message.id));
            ids.insert(message.id);
            QVERIFY(message.subject != QStringLiteral("Outside the window"));
            // Dates never increase along the stream: newest first.
            if (i > 0)
                QVERIFY(m_window.messages[i - 1].date.dateTime() >= message.date.dateTime());
        }
        // The set is as large as the list only if no id repeats.
        QCOMPARE(ids.size(), m_window.messages.size());
    }

    void withoutWindowTakesTheNewestBySequence()
    {
        // With no window the total counts all 17, and the oldest, old.eml, comes last.
        const Fetched all = connectAndFetch(std::nullopt);
        QVERIFY2(all.error.isEmpty(), qPrintable(all.error));
        QCOMPARE(all.totals, QList<int>{int(kMails.size())});
        QCOMPARE(all.messages.size(), kMails.size());
        QCOMPARE(all.messages.last().subject, QStringLiteral("Outside the window"));
    }

    void emptyWindowEndsWithoutTotal()
    {
        // Every message arrived at least two days ago.
        const Fetched none = connectAndFetch(1);
        QVERIFY2(none.error.isEmpty(), qPrintable(none.error));
        QVERIFY(none.messages.isEmpty());
        QVERIFY(none.totals.isEmpty());
    }

    // An empty inbox: nothing to fetch, and no invalid "1:0" range sent without a window.
    void emptyInbox_data()
    {
        QTest::addColumn<std::optional<int>>("window");
        QTest::addColumn<QList<int>>("totals");
        // Without a window the total is still reported, as 0.
        QTest::newRow("without a window: total 0") << std::optional<int>() << QList<int>{0};
        QTest::newRow("window: no total") << std::optional<int>(90) << QList<int>{};
    }

    void emptyInbox()
    {
        QFETCH(std::optional<int>, window);
        QFETCH(QList<int>, totals);
        ImapSource source(account(QStringLiteral("empty@example.com"), QStringLiteral("empty")));
        morvell::testing::wait(source.connect());
        const Fetched none = morvell::testing::wait(drain(&source, window));
        QVERIFY2(none.error.isEmpty(), qPrintable(none.error));
        QVERIFY(none.messages.isEmpty());
        QCOMPARE(none.totals, totals);
        morvell::testing::wait(source.disconnect());
    }

    // Small batches give the same stream as one large one, and the source tells which messages
    // came with the next one.
    void batchesKeepTheStream_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("perAnswer");
        // The 1 GiB byte budget never binds, so two messages per answer. A 1-byte budget is
        // exceeded by any message, so each answer carries one.
        QTest::newRow("two at a time") << 2 << 1024 * 1024 * 1024 << 2;
        QTest::newRow("one byte budget: one message each") << 100 << 1 << 1;
    }

    void batchesKeepTheStream()
    {
        QFETCH(int, messages);
        QFETCH(int, bytes);
        QFETCH(int, perAnswer);
        // The overrides are cleared before any check, because a failing QVERIFY returns early and
        // would leave them set for later tests.
        config::setOverride(QStringLiteral("imap.batch-messages"), QString::number(messages));
        config::setOverride(QStringLiteral("imap.batch-bytes"), QString::number(bytes));
        const Fetched batched = connectAndFetch(30);
        config::setOverride(QStringLiteral("imap.batch-messages"), QString());
        config::setOverride(QStringLiteral("imap.batch-bytes"), QString());
        QVERIFY2(batched.error.isEmpty(), qPrintable(batched.error));
        QCOMPARE(batched.totals, m_window.totals);
        QCOMPARE(batched.messages.size(), m_window.messages.size());
        for (qsizetype i = 1; i < batched.messages.size(); ++i) // the first is dated "now"
            QCOMPARE(batched.messages[i].toMap(), m_window.messages[i].toMap());
        QList<bool> inHand;
        for (qsizetype i = 0; i < batched.messages.size(); ++i)
            inHand.append(i % perAnswer != perAnswer - 1 && i + 1 < batched.messages.size());
        QCOMPARE(batched.inHand, inHand);
    }

    void login_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("app password") << kUser << kPassword << "";
        QTest::newRow("quote, backslash and space") << "quote@example.com"
                                                    << "pa\"ss\\wo rd"
                                                    << "";
        // Non-ASCII text is sent as a literal instead of a quoted string.
        QTest::newRow("non-ASCII password as literal") << "utf8@example.com" << QString::fromUtf8("pässwörd ✓") << "";
        QTest::newRow("wrong password: the server's words")
            << kUser << "not-it"
            << "Exception: IMAP LOGIN failed: [AUTHENTICATIONFAILED] Authentication failed.";
        // The injected "\r\nA9 LOGOUT" must be refused before anything is sent, not passed to the
        // server as a second command.
        QTest::newRow("line break in the password")
            << kUser << "app-password\r\nA9 LOGOUT"
            << "Exception: The password contains a line break or NUL character, which IMAP cannot send";
        QTest::newRow("line break in the user name")
            << "me@example.com\n"
            << kPassword << "Exception: The user name contains a line break or NUL character, which IMAP cannot send";
    }

    void login()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QStringList lines;
        // Captures every log line during the connect so the loop below can check that none holds
        // the password.
        setLogSink([&lines](const QString &line) { lines.append(line); });
        QCOMPARE(connectError(account(user, password)), error);
        setLogSink({});
        for (const QString &line : lines)
            QVERIFY2(!line.contains(password), qPrintable(line));
    }

    void connectFailures_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing listening") << false << true << "Connection refused";
        QTest::newRow("untrusted certificate") << true << false << "certificate";
    }

    void connectFailures()
    {
        QFETCH(bool, listening);
        QFETCH(bool, trustCa);
        QFETCH(QString, error);
        // freePort gives a port with no listener, so the connect is refused.
        const quint16 port = listening ? m_server.port() : DovecotServer::freePort();
        pointAt(port, trustCa);
        const QString text = connectError(account());
        // Whatever the cause, the text begins with the address that was tried.
        QVERIFY2(text.startsWith(QStringLiteral("Exception: IMAP connection to 127.0.0.1:%1 failed: ").arg(port)),
                 qPrintable(text));
        QVERIFY2(text.contains(error, Qt::CaseInsensitive), qPrintable(text));
    }

    // A peer that takes the TCP connection but never answers the TLS handshake: the client gives
    // up after the configured limit (20 s unset) and says after how long.
    void connectGivesUpAtTheLimit_data()
    {
        QTest::addColumn<QString>("limitMs");
        QTest::addColumn<QString>("seconds");
        QTest::newRow("whole seconds") << "1000"
                                       << "1";
        QTest::newRow("part of a second") << "300"
                                          << "0.3";
    }

    void connectGivesUpAtTheLimit()
    {
        QFETCH(QString, limitMs);
        QFETCH(QString, seconds);
        // Accepts the TCP connection but never speaks TLS, so the handshake can only end by the
        // timeout.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        pointAt(silent.serverPort());
        config::setOverride(QStringLiteral("imap.connect-timeout-ms"), limitMs);
        QElapsedTimer waited;
        waited.start();
        const QString error = connectError(account());
        const qint64 elapsedMs = waited.elapsed();
        // Reset before the checks, which may return early.
        config::setOverride(QStringLiteral("imap.connect-timeout-ms"), QString());
        // The limit prints in seconds without trailing zeros: 1000 ms gives "1" and 300 ms gives
        // "0.3".
        QCOMPARE(error, QStringLiteral("Exception: IMAP connection to 127.0.0.1:%1 timed out after %2 seconds")
                            .arg(silent.serverPort())
                            .arg(seconds));
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(elapsedMs >= limitMs.toInt() * 95 / 100, qPrintable(QString::number(elapsedMs)));
    }

    void missingCaFileIsAnError()
    {
        config::setOverride(QStringLiteral("imap.ca-file"), QStringLiteral("/nonexistent/ca.pem"));
        QCOMPARE(connectError(account()),
                 QStringLiteral("Exception: cannot read a CA certificate from /nonexistent/ca.pem"));
    }

    // The server ends the session between two batches: the stream ends with an error after what
    // it had already handed over, and disconnect still completes.
    void serverClosesMidFetch()
    {
        // Batches of two, so the kick after the first message falls between the first and second
        // batch.
        config::setOverride(QStringLiteral("imap.batch-messages"), QStringLiteral("2"));
        ImapSource source(account());
        morvell::testing::wait(source.connect());
        DovecotServer *server = &m_server;
        QString kickError;
        // Runs from drain's afterFirst; its error is kept and checked after the stream ends.
        auto kick = [server, &kickError] { kickError = server->kick(kUser); };
        const Fetched cut = morvell::testing::wait(drain(&source, 30, kick));
        config::setOverride(QStringLiteral("imap.batch-messages"), QString());
        QVERIFY2(kickError.isEmpty(), qPrintable(kickError));
        // What was fetched before the kick still arrives, a batch at a time; the rest never does.
        QVERIFY(cut.messages.size() >= 2 && cut.messages.size() % 2 == 0);
        QVERIFY(cut.messages.size() < m_window.messages.size());
        QVERIFY2(cut.error.startsWith(
                     QStringLiteral("Exception: IMAP server 127.0.0.1:%1 closed the connection").arg(m_server.port())),
                 qPrintable(cut.error));
        // Must return even though the server already dropped the session.
        morvell::testing::wait(source.disconnect());
    }

    // A consumer that stops after one message leaves the session usable for the next stream, also
    // while the next batch it will never read is still arriving: a disconnect lets that batch end
    // and logs out, and a source that goes with it in flight leaves nothing behind.
    void droppedStreamLeavesTheSessionUsable_data()
    {
        QTest::addColumn<QString>("batch");
        QTest::addColumn<QString>("then");
        // An empty override means the default batch size; "1" makes the next batch request still
        // outstanding when firstId drops its stream.
        QTest::newRow("one batch") << ""
                                   << "fetch";
        QTest::newRow("next batch in flight: fetch") << "1"
                                                     << "fetch";
        QTest::newRow("next batch in flight: disconnect") << "1"
                                                          << "disconnect";
        QTest::newRow("next batch in flight: source goes") << "1"
                                                           << "drop";
    }

    void droppedStreamLeavesTheSessionUsable()
    {
        QFETCH(QString, batch);
        QFETCH(QString, then);
        config::setOverride(QStringLiteral("imap.batch-messages"), batch);
        // The guard resets the override even when a check below returns early.
        const auto reset = qScopeGuard([] { config::setOverride(QStringLiteral("imap.batch-messages"), QString()); });
        auto source = std::make_unique<ImapSource>(account());
        morvell::testing::wait(source->connect());
        QCOMPARE(morvell::testing::wait(firstId(source.get())), m_window.messages.first().id);
        if (then == QLatin1String("disconnect"))
            morvell::testing::wait(source->disconnect());
        // Destroys the old source with a batch in flight. The new one is never connected here; the
        // fetch opens its own session, as fetchAfterLogoutConnectsAgain also shows.
        if (then == QLatin1String("drop"))
            source = std::make_unique<ImapSource>(account());
        const Fetched next = morvell::testing::wait(drain(source.get(), 30));
        QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
        QCOMPARE(next.messages.size(), m_window.messages.size());
        morvell::testing::wait(source->disconnect());
    }

    void fetchAfterLogoutConnectsAgain()
    {
        ImapSource source(account());
        morvell::testing::wait(source.connect());
        // Only the inbox is listed for this account.
        QCOMPARE(morvell::testing::wait(source.labels()), QList<MailLabel>{MailLabel::inbox()});
        morvell::testing::wait(source.disconnect());
        const Fetched again = morvell::testing::wait(drain(&source, 30));
        QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
        QCOMPARE(again.messages.size(), m_window.messages.size());
        morvell::testing::wait(source.disconnect());
        // A second disconnect on a closed source must finish without throwing.
        morvell::testing::wait(source.disconnect());
    }

    // The command-line companion: the password from a file, the server and CA from options,
    // one JSON line per message in stream order, the total on stderr.
    void commandLineFetch()
    {
        QTemporaryDir dir;
        const QString passwordFile = dir.filePath(QStringLiteral("password"));
        // The password file ends in a newline, and the run must still log in.
        QVERIFY(writeFile(passwordFile, kPassword.toUtf8() + "\n"));
        const CliRun run = runCli({QStringLiteral("imap-fetch"), QStringLiteral("--provider"), QStringLiteral("zoho"),
                                   QStringLiteral("--email"), kUser, QStringLiteral("--password-file"), passwordFile,
                                   QStringLiteral("--window"), QStringLiteral("30"), QStringLiteral("--server"),
                                   QStringLiteral("127.0.0.1:%1").arg(m_server.port()), QStringLiteral("--ca-file"),
                                   m_server.caFile()});
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, 0);
        // The total goes to stderr, leaving stdout for one JSON line per message.
        QVERIFY2(run.err.contains(QStringLiteral("total: %1\n").arg(m_window.messages.size()).toUtf8()),
                 run.err.constData());
        // Trimming drops the final newline, so the split gives exactly one entry per message.
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), m_window.messages.size());
        for (qsizetype i = 1; i < lines.size(); ++i) { // the first is dated "now"
            const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
            const EmailMessage &expected = m_window.messages[i];
            QCOMPARE(line.value(QStringLiteral("id")).toString(), expected.id);
            // The account key follows the --provider option (zoho), while ids match those of the
            // gmail-provider baseline.
            QCOMPARE(line.value(QStringLiteral("account")).toString(), QStringLiteral("zoho:me@example.com"));
            QCOMPARE(line.value(QStringLiteral("subject")).toString(), expected.subject);
            // RFC 3339, which JSON tools read, naming the same instant.
            const QString date = line.value(QStringLiteral("date")).toString();
            QVERIFY2(isRfc3339(date), qPrintable(date));
            // Parsed with milliseconds and compared with the baseline date as the same instant.
            QCOMPARE(QDateTime::fromString(date, Qt::ISODateWithMs), expected.date.dateTime());
            // Every fixture record in this window is expected to have html null in its JSON.
            QVERIFY(line.value(QStringLiteral("html")).isNull());
        }
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestImap)
#include "test_imap.moc"
