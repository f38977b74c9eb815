// `morvell_cli sync` killed (SIGKILL) again and again while it stores a large mailbox from the
// test Dovecot, then run to its end: after every kill the file is whole and keeps every row it
// had shown, and the last run completes the mailbox with every message exactly once.
#include "email/dovecot/dovecot_server.h"
#include "support/cli.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

using namespace morvell::testing;

namespace {
// The only account the test server accepts; the same address and password reach the client through
// --email and the password file.
const QString kUser = QStringLiteral("me@example.com");
const QString kPassword = QStringLiteral("app-password");
// The last run must report all 2000 messages, so each killed run must leave fewer than that
// stored.
constexpr int kMessages = 2000;
// Four killed runs come before the one that runs to its end; only the first is killed as soon as
// its file appears.
constexpr int kKills = 4;

// Each message gets its own "Item n" subject and Message-ID, so the final subject list can show
// whether any message is missing or doubled.
QByteArray generatedMail(int n, int daysAgo)
{
    // The date is daysAgo days before now in UTC; with daysAgo between 1 and 80, every message
    // falls inside the 90-day --window.
    const QDateTime date = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
    return "From: Sender " + QByteArray::number(n) + " <sender" + QByteArray::number(n) +
           "@example.com>\r\nTo: me@example.com\r\nSubject: Item " + QByteArray::number(n) +
           "\r\nDate: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\nMessage-ID: <item" + QByteArray::number(n) +
           "@example.com>\r\n\r\nPlease review item " + QByteArray::number(n) + " before friday.\r\n";
}

// A message with a large attachment: the client fetches only its opening bytes.
QByteArray mailWithAttachment(int n, int daysAgo)
{
    const QDateTime date = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
    return "From: Sender <big@example.com>\r\nTo: me@example.com\r\nSubject: Item " + QByteArray::number(n) +
           "\r\nDate: " + date.toString(Qt::RFC2822Date).toLatin1() +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nThe scans are attached.\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "@ATTACHMENT@\r\n--b--\r\n";
}

// Reads the file as another SQLite tool would; nothing when it is not there or not readable yet.
std::optional<QStringList> column(const QString &path, const char *statement)
{
    // A file that is not there yet gives nothing, without calling SQLite.
    if (!QFile::exists(path))
        return std::nullopt;
    sqlite3 *db = nullptr;
    std::optional<QStringList> values;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Waits up to 5 s while the syncing process holds a lock, instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, statement, -1, &stmt, nullptr) == SQLITE_OK) {
            // The list exists only once the statement is prepared, so a file whose emails table is
            // not created yet still gives nothing.
            values.emplace();
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
                values->append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))));
            // If a step ends in an error, such as a lock still held after the timeout, the rows
            // read so far are dropped, so a caller never gets a partial list.
            if (rc != SQLITE_DONE)
                values.reset();
        }
        sqlite3_finalize(stmt);
    }
    // Called even when the open failed, because sqlite3_open_v2 can return a handle on failure;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return values;
}

int storedRows(const QString &path)
{
    const std::optional<QStringList> count = column(path, "SELECT count(*) FROM emails");
    // An unreadable or missing file counts as 0 rows, so the loop never counts rows a reader could
    // not see.
    return count ? count->value(0).toInt() : 0;
}
} // namespace

class TestSyncKilled : public QObject {
    Q_OBJECT

    DovecotServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        QList<DovecotServer::Mail> mails;
        for (int n = 0; n < kMessages; ++n) {
            // Spreads the dates over 1 to 80 days; for example, n = 85 gives 1 + 5 = 6 days ago.
            const int daysAgo = 1 + n % 80;
            // n % 500 == 7 holds for n = 7, 507, 1007 and 1507, so four of the 2000 messages carry
            // the large attachment.
            mails.append({{}, daysAgo, n % 500 == 7 ? mailWithAttachment(n, daysAgo) : generatedMail(n, daysAgo)});
        }
        // An empty string means the server is up with this account.
        const QString error = m_server.start(mails, {{kUser, kPassword}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_server.stop(); }

    void killedAtRandomMomentsThenCompleted()
    {
        const QString cli = morvell::testing::cliPath();
        QVERIFY2(QFile::exists(cli), "MORVELL_CLI must name the built morvell_cli");
        QTemporaryDir dir;
        const QString passwordFile = dir.filePath(QStringLiteral("password"));
        QVERIFY(morvell::testing::writeFile(passwordFile, kPassword.toUtf8() + "\n"));
        const QString dbPath = dir.filePath(QStringLiteral("killed.db"));
        const QStringList args = {QStringLiteral("sync"),
                                  QStringLiteral("--db"),
                                  dbPath,
                                  QStringLiteral("--provider"),
                                  QStringLiteral("gmail"),
                                  QStringLiteral("--email"),
                                  kUser,
                                  QStringLiteral("--password-file"),
                                  passwordFile,
                                  QStringLiteral("--server"),
                                  QStringLiteral("127.0.0.1:%1").arg(m_server.port()),
                                  QStringLiteral("--ca-file"),
                                  m_server.caFile(),
                                  QStringLiteral("--window"),
                                  QStringLiteral("90"),
                                  QStringLiteral("--no-extract")};

        // Setting MORVELL_TEST_SEED repeats the same kill points; without it, each run of the test
        // draws new ones.
        const quint32 seed = qEnvironmentVariableIsSet("MORVELL_TEST_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("MORVELL_TEST_SEED"))
                                 : QRandomGenerator::system()->generate();
        qInfo("kill points from seed %u (MORVELL_TEST_SEED repeats them)", seed);
        QRandomGenerator random(seed);

        int shown = 0; // rows a reader saw committed before the last kill
        for (int kill = 0; kill < kKills; ++kill) {
            // The first run dies as soon as its file appears (while it sets the file up, or
            // logs in); each later one once a random number of further messages are stored.
            const bool atStart = kill == 0;
            // The next kill waits for 1 to 399 more rows than were last shown; for example, 250
            // shown and a draw of 120 gives a target of 370.
            const int target = shown + int(random.bounded(1, 400));
            QProcess run;
            run.start(cli, args);
            QVERIFY(run.waitForStarted());
            // Polls for up to 60 s. It stops when the process has exited, when the file exists
            // (first run only), or when the row count reaches the target.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    if (run.state() == QProcess::NotRunning)
                        return true;
                    if (atStart)
                        return QFile::exists(dbPath);
                    // Updated on every poll, so it holds the last count a reader saw before the
                    // kill; each kill is checked against that count.
                    shown = storedRows(dbPath);
                    return shown >= target;
                },
                60000));
            // A run that ended by itself would make the kill test nothing, so the failure message
            // shows its row count and its output.
            QVERIFY2(
                run.state() == QProcess::Running,
                qPrintable(QStringLiteral("run %1 ended by itself with %2 rows: ").arg(kill).arg(storedRows(dbPath)) +
                           QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError())));
            // On Unix, QProcess::kill sends SIGKILL, so the run gets no chance to clean up.
            run.kill();
            QVERIFY(run.waitForFinished(10000));

            // An unreadable file becomes an empty list, which fails the compare just as a damaged
            // file does.
            QCOMPARE(column(dbPath, "PRAGMA integrity_check").value_or(QStringList()),
                     QStringList{QStringLiteral("ok")});
            const int kept = storedRows(dbPath);
            // Every row a reader saw committed must still be there after the kill.
            QVERIFY2(kept >= shown, qPrintable(QStringLiteral("%1 rows seen, %2 kept").arg(shown).arg(kept)));
            QVERIFY(kept < kMessages);
            // The next run's target counts from what survived.
            shown = kept;
        }

        QProcess last;
        last.start(cli, args);
        QVERIFY(last.waitForFinished(120000));
        QCOMPARE(last.exitCode(), 0);
        // The summary must count every message once, with no tasks found.
        QCOMPARE(QString::fromUtf8(last.readAllStandardOutput()).trimmed(),
                 QStringLiteral("0 tasks from %1 emails.").arg(kMessages));

        QCOMPARE(column(dbPath, "PRAGMA integrity_check").value_or(QStringList()), QStringList{QStringLiteral("ok")});
        const std::optional<QStringList> subjects = column(dbPath, "SELECT subject FROM emails ORDER BY subject");
        QVERIFY(subjects);
        QStringList expected;
        for (int n = 0; n < kMessages; ++n)
            expected << QStringLiteral("Item %1").arg(n);
        // SQLite orders the subjects as text, so "Item 10" comes before "Item 2"; sorting the
        // expected list gives the same order.
        expected.sort();
        // A missing or doubled row makes the lists differ, so equality shows each message is
        // stored exactly once.
        QCOMPARE(*subjects, expected);
    }
};

QTEST_GUILESS_MAIN(TestSyncKilled)
#include "test_sync_killed.moc"
