// Whole syncs of an IMAP account against the test Dovecot: the state, the IMAP source, the
// database file and (in one case) the real llama.cpp runtime on the tiny model.
#include "core/log.h"
#include "email/dovecot/dovecot_server.h"
#include "extract/ondevice_extractor.h"
#include "extract/tiny_model.h"
#include "platform/config.h"
#include "state/app_state.h"
#include "support/cli.h"
#include "support/fake_platform.h"
#include "support/imap_config.h"
#include "support/scripted_extractor.h"
#include "support/state_checks.h"
#include "support/wait.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <sqlite3.h>

using namespace morvell;
using namespace morvell::testing;

namespace {
const QString kUser = QStringLiteral("me@example.com");
const QString kPassword = QStringLiteral("app-password");
const QString kKey = QStringLiteral("gmail:me@example.com");

const QList<DovecotServer::Mail> kMails = {
    {QStringLiteral("alternative.eml"), 2},
    {QStringLiteral("html-only.eml"), 3},
    {QStringLiteral("quoted-printable.eml"), 4},
    {QStringLiteral("base64.eml"), 5},
    {QStringLiteral("latin1.eml"), 6},
    {QStringLiteral("encoded-subject.eml"), 8},
    {QStringLiteral("quoted-name.eml"), 12},
    {QStringLiteral("bare-address.eml"), 13},
    {QStringLiteral("old.eml"), 60},
};
constexpr int kInWindow = 8; // all but old.eml, with the 30-day window

// A mailbox of its own for the resync cases, which add mail and change its UIDVALIDITY.
const QString kResyncUser = QStringLiteral("resync@example.com");
const QString kResyncBox = QStringLiteral("resync");
const QString kResyncKey = QStringLiteral("gmail:resync@example.com");

// A mailbox of its own that is renumbered (another UIDVALIDITY) while it is re-fetched.
const QString kRenumberUser = QStringLiteral("renumber@example.com");
const QString kRenumberBox = QStringLiteral("renumber");
const QString kRenumberKey = QStringLiteral("gmail:renumber@example.com");

// Without a Date header when `minutesAgo` is none; with a Message-ID when `messageId` is given.
QByteArray plainMail(const QString &subject, std::optional<int> minutesAgo, const QByteArray &messageId = {})
{
    QByteArray mail = "From: Ann <ann@example.com>\r\nTo: resync@example.com\r\nSubject: " + subject.toUtf8() + "\r\n";
    if (minutesAgo)
        mail +=
            "Date: " + QDateTime::currentDateTimeUtc().addSecs(-60 * *minutesAgo).toString(Qt::RFC2822Date).toLatin1() +
            "\r\n";
    if (!messageId.isEmpty())
        mail += "Message-ID: <" + messageId + ">\r\n";
    return mail + "\r\nPlease look at " + subject.toUtf8() + ".\r\n";
}

struct RenumberedMail {
    const char *subject;
    std::optional<int> minutesAgo;
    QByteArray messageId;
};
// Newest first by date; the undated note is dated by its arrival, now. Some have a Message-ID,
// the others are known by sender, subject and date.
const QList<RenumberedMail> kRenumbered = {
    {"Undated note", std::nullopt, {}},
    {"Report A", 10, "a@renumber.example"},
    {"Report B", 20, {}},
    {"Report C", 30, "c@renumber.example"},
    {"Report D", 40, {}},
    {"Report E", 50, {}},
};
} // namespace

class TestSyncImap : public QObject {
    Q_OBJECT

    DovecotServer m_server;
    std::unique_ptr<FakePlatform> platform;
    std::shared_ptr<AppDb> db;
    std::unique_ptr<AppState> state;
    QStringList statuses;
    QStringList log;

    void makeState(std::shared_ptr<Extractor> extractor)
    {
        state = std::make_unique<AppState>(db, std::move(extractor));
        platform->settings->values.insert(AppState::kSyncWindowDaysKey, 30);
        wait(state->init());
        connect(state->sync(), &SyncController::statusChanged, this, [this] {
            if (state->sync()->hasStatus() &&
                (statuses.isEmpty() || statuses.constLast() != state->sync()->statusText()))
                statuses << state->sync()->statusText();
        });
    }

    std::shared_ptr<Account> account(const QString &password = kPassword)
    {
        return std::make_shared<Account>(MailProvider::gmail, kUser, password);
    }

    void waitIdle() { testing::waitIdle(*state, 60000); }

    QStringList storedIds()
    {
        QStringList ids;
        for (const EmailMessage &e : wait(db->emails(kKey, QStringLiteral("INBOX"))))
            ids << e.id;
        return ids;
    }

    // Whole messages (BODY[]) that the last finished session of `user` fetched, from the
    // server's logout line.
    int bodiesFetched(const QString &user) const
    {
        QFile file(m_server.logFile());
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray marker = "imap(" + user.toUtf8() + ")";
        int count = -1;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype at = line.indexOf(" body_count=");
            if (line.contains(marker) && line.contains("Logged out") && at >= 0)
                count = line.mid(at + 12).split(' ').first().toInt();
        }
        return count;
    }

    QString sqlOnFile(const QString &statement)
    {
        sqlite3 *raw = nullptr;
        if (sqlite3_open(QFile::encodeName(db->path()).constData(), &raw) != SQLITE_OK) {
            sqlite3_close(raw);
            return QStringLiteral("cannot open ") + db->path();
        }
        char *error = nullptr;
        const int rc = sqlite3_exec(raw, statement.toUtf8().constData(), nullptr, nullptr, &error);
        const QString text = rc == SQLITE_OK ? QString() : QString::fromUtf8(error);
        sqlite3_free(error);
        sqlite3_close(raw);
        return text;
    }

    // Lines of the server's log about sessions ending with a LOGOUT, of `user` or of anyone.
    int logouts(const QString &user = {}) const
    {
        QFile file(m_server.logFile());
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        if (user.isEmpty())
            return int(file.readAll().count("Logged out"));
        const QByteArray marker = "imap(" + user.toUtf8() + ")";
        int count = 0;
        for (const QByteArray &line : file.readAll().split('\n'))
            count += line.contains(marker) && line.contains("Logged out") ? 1 : 0;
        return count;
    }

    // The bodies that the session of `user` ending after `logoutsBefore` of them fetched, once its
    // logout is in the log (the one before it says nothing of this session); -1 if it never is.
    int bodiesFetchedAfter(const QString &user, int logoutsBefore) const
    {
        if (!QTest::qWaitFor([&] { return logouts(user) > logoutsBefore; }, 5000))
            return -1;
        return bodiesFetched(user);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString error = m_server.start(
            kMails, {{kUser, kPassword},
                     {kResyncUser, kPassword, QStringLiteral("userdb_mail=maildir:~/") + kResyncBox},
                     {kRenumberUser, kPassword, QStringLiteral("userdb_mail=maildir:~/") + kRenumberBox}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (int i = 0; i < 5; ++i) {
            const QString saved = m_server.doveadm({QStringLiteral("save"), QStringLiteral("-u"), kResyncUser},
                                                   kResyncBox, plainMail(QStringLiteral("Item %1").arg(i), 60 * i));
            QVERIFY2(saved.isEmpty(), qPrintable(saved));
        }
        for (const RenumberedMail &mail : kRenumbered) {
            const QString saved =
                m_server.doveadm({QStringLiteral("save"), QStringLiteral("-u"), kRenumberUser}, kRenumberBox,
                                 plainMail(QString::fromLatin1(mail.subject), mail.minutesAgo, mail.messageId));
            QVERIFY2(saved.isEmpty(), qPrintable(saved));
        }
    }

    void init()
    {
        pointGmailImapAt(m_server.port(), m_server.caFile());
        platform = std::make_unique<FakePlatform>();
        db = wait(AppDb::openFile(platform->dir.filePath(QStringLiteral("imap.db"))));
        statuses.clear();
        log.clear();
        setLogSink([this](const QString &line) { log << line; });
    }

    void cleanup()
    {
        // A state must not go while its worker is suspended in an await.
        if (state)
            waitIdle();
        setLogSink({});
        state.reset();
        db.reset();
        platform.reset();
        config::clearOverrides();
    }

    void cleanupTestCase() { m_server.stop(); }

    // Every message of the window stored and extracted by the real runtime, a logout at the end,
    // the summary line; nothing of an IMAP account is saved.
    void fullSyncWithTheTinyModel()
    {
        makeState(std::make_shared<OnDeviceExtractor>(tinyModelPath()));
        const int logoutsBefore = logouts();
        wait(state->sync()->connectAndSync(account()));

        QCOMPARE(statuses.first(), QStringLiteral("Connecting to 127.0.0.1\u2026"));
        QVERIFY(statuses.contains(QStringLiteral("Syncing Inbox\u2026")));
        // The count in the line is the file's, read apart from the state (nothing is ticked yet).
        const AppDb::Info info = wait(db->info());
        QCOMPARE(state->sync()->statusText(),
                 QStringLiteral("%1 tasks from %2 emails.").arg(info.openTasks).arg(kInWindow));
        QVERIFY(state->session()->connected());
        QCOMPARE(storedIds().size(), kInWindow);
        QCOMPARE(state->sync()->fetchTotal(), std::optional<int>(kInWindow));
        QCOMPARE(info.extracted, kInWindow);
        QCOMPARE(info.tasks, kInWindow);
        QVERIFY(QTest::qWaitFor([&] { return logouts() == logoutsBefore + 1; }, 5000));
        QVERIFY(!platform->settings->values.contains(AppState::kAcctProviderKey));
        QVERIFY(platform->secureStore->values.isEmpty());
        for (const QString &line : std::as_const(log))
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
    }

    // The IMAP source reads its inbox whatever label is asked for: the UIDVALIDITY goes under the
    // mailbox it selected, never under the label's id.
    void uidValidityIsRecordedUnderTheSelectedMailbox()
    {
        makeState(std::make_shared<ScriptedExtractor>());
        wait(state->sync()->connectAndSync(account()));
        wait(state->sync()->selectLabel(QStringLiteral("STARRED")));
        QVERIFY(!wait(db->storedMessages(kKey, QStringLiteral("STARRED"))).uidValidity);
        QVERIFY(wait(db->storedMessages(kKey, QStringLiteral("INBOX"))).uidValidity);
    }

    void wrongPasswordKeepsTheAccount()
    {
        makeState(std::make_shared<ScriptedExtractor>());
        wait(state->sync()->connectAndSync(account(QStringLiteral("wrong"))));
        QVERIFY2(state->sync()->statusText().startsWith(QStringLiteral("Error: Exception: ")),
                 qPrintable(state->sync()->statusText()));
        QVERIFY(!state->sync()->busy());
        QVERIFY(!state->session()->connected());
        QCOMPARE(state->session()->accountLabel(), kKey);
        QVERIFY(storedIds().isEmpty());
        for (const QString &text : std::as_const(statuses))
            QVERIFY(!text.contains(QStringLiteral("wrong")) || text.startsWith(QStringLiteral("Error: ")));
    }

    // A resync of an IMAP account connects a new source and stores nothing twice.
    void resyncMakesANewSource()
    {
        makeState(std::make_shared<ScriptedExtractor>());
        wait(state->sync()->connectAndSync(account()));
        const std::shared_ptr<EmailSource> first = state->session()->source();
        statuses.clear();
        wait(state->sync()->resync());
        QVERIFY(state->session()->source() != first);
        QCOMPARE(statuses.first(), QStringLiteral("Connecting to 127.0.0.1\u2026"));
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from %1 emails.").arg(kInWindow));
        QCOMPARE(storedIds().size(), kInWindow);
    }

    // Tapping the label during a fetch restarts it; every message ends up stored once.
    void labelTapDuringAFetch()
    {
        makeState(std::make_shared<ScriptedExtractor>());
        config::setOverride(QStringLiteral("imap.batch-messages"), QStringLiteral("2"));
        bool tapped = false;
        connect(state->sync(), &SyncController::progressChanged, this, [&] {
            if (!tapped && state->sync()->fetching() && state->sync()->fetchedCount() == 3) {
                tapped = true;
                state->sync()->startSelectLabel(QStringLiteral("INBOX"));
            }
        });
        wait(state->sync()->connectAndSync(account()));
        waitIdle();
        QVERIFY(tapped);
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from %1 emails.").arg(kInWindow));
        QCOMPARE(statuses.filter(QStringLiteral(" tasks from ")).size(), 1);
        QCOMPARE(storedIds().size(), kInWindow);
        QCOMPARE(state->lists()->emails().size(), kInWindow);
    }

    // A disconnect in the middle of a fetch: nothing is stored after the wipe, the session logs out.
    void disconnectDuringAFetch()
    {
        makeState(std::make_shared<ScriptedExtractor>());
        config::setOverride(QStringLiteral("imap.batch-messages"), QStringLiteral("2"));
        const int logoutsBefore = logouts();
        bool done = false;
        connect(state->sync(), &SyncController::progressChanged, this, [&] {
            if (!done && state->sync()->fetching() && state->sync()->fetchedCount() == 3) {
                done = true;
                state->session()->startDisconnect();
            }
        });
        wait(state->sync()->connectAndSync(account()));
        waitIdle();
        QVERIFY(!state->session()->hasAccount());
        QCOMPARE(wait(db->info()).emails, 0);
        QCOMPARE(wait(db->info()).tasks, 0);
        QVERIFY(QTest::qWaitFor([&] { return logouts() == logoutsBefore + 1; }, 5000));
    }

    // The server ends the session mid-fetch: one error line, what was stored stays, the next sync
    // completes the mailbox without doubles.
    void serverClosesMidFetch()
    {
        makeState(std::make_shared<ScriptedExtractor>());
        config::setOverride(QStringLiteral("imap.batch-messages"), QStringLiteral("2"));
        QString kickError;
        bool kicked = false;
        connect(state->sync(), &SyncController::progressChanged, this, [&] {
            if (!kicked && state->sync()->fetching() && state->sync()->fetchedCount() == 2) {
                kicked = true;
                kickError = m_server.kick(kUser);
            }
        });
        wait(state->sync()->connectAndSync(account()));
        QVERIFY2(kickError.isEmpty(), qPrintable(kickError));
        QVERIFY2(state->sync()->statusText().startsWith(QStringLiteral("Error: Exception: IMAP server")),
                 qPrintable(state->sync()->statusText()));
        QVERIFY(!state->session()->connected());
        const qsizetype kept = storedIds().size();
        QVERIFY(kept >= 2 && kept < kInWindow);

        wait(state->sync()->resync());
        QCOMPARE(state->sync()->statusText(), QStringLiteral("0 tasks from %1 emails.").arg(kInWindow));
        QCOMPARE(storedIds().size(), kInWindow);
    }

    // A resync fetches the bodies of new messages only while the mailbox's UIDVALIDITY stays;
    // under another one, or none recorded, stored rows that are other messages now are replaced.
    void resyncFetchesOnlyWhatIsNew_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("unchanged") << "none";
        QTest::newRow("two delivered") << "deliver";
        QTest::newRow("UIDVALIDITY changed") << "uidvalidity";
        QTest::newRow("UIDVALIDITY not recorded") << "unrecorded";
    }

    void resyncFetchesOnlyWhatIsNew()
    {
        QFETCH(QString, change);
        // Every message of the first sync is a task; later ones are not.
        auto extractor = std::make_shared<ScriptedExtractor>();
        for (int i = 0; i < 20; ++i)
            extractor->steps.append({taskAnswer(QStringLiteral("Task %1").arg(i)), false, {}, {}});
        makeState(extractor);
        const auto resyncAccount = std::make_shared<Account>(MailProvider::gmail, kResyncUser, kPassword);
        const int firstLogouts = logouts(kResyncUser);
        wait(state->sync()->connectAndSync(resyncAccount));
        QVERIFY(state->sync()->statusText().endsWith(QStringLiteral(" emails.")));
        const int stored = int(wait(db->emails(kResyncKey, QStringLiteral("INBOX"))).size());
        QVERIFY(stored >= 5);
        QCOMPARE(bodiesFetchedAfter(kResyncUser, firstLogouts), stored);
        extractor->steps.clear();
        // One row stands for another message under its id, as after a mailbox was rebuilt.
        const QString otherId = wait(db->emails(kResyncKey, QStringLiteral("INBOX"))).constLast().id;
        QCOMPARE(sqlOnFile(QStringLiteral("UPDATE emails SET subject = 'Somebody else' WHERE id = '%1'").arg(otherId)),
                 QString());

        int expectedTotal = stored;
        int expectedListed = stored;
        int expectedBodies = 0;
        int expectedExtractions = 0;
        int expectedTasks = stored;
        // A ticked task keeps its mark whatever happens to the mailbox.
        const Task ticked = wait(db->tasks(kResyncKey)).constLast();
        QVERIFY(ticked.emailId != otherId);
        wait(db->setTaskDone(*ticked.id, true));
        if (change == QLatin1String("deliver")) {
            for (const char *subject : {"Fresh one", "Fresh two"}) {
                const QString saved = m_server.doveadm({QStringLiteral("save"), QStringLiteral("-u"), kResyncUser},
                                                       kResyncBox, plainMail(QString::fromLatin1(subject), 0));
                QVERIFY2(saved.isEmpty(), qPrintable(saved));
            }
            expectedTotal = expectedListed = stored + 2;
            expectedBodies = expectedExtractions = 2;
        } else if (change == QLatin1String("uidvalidity")) {
            const QString validity = QString::number(QRandomGenerator::global()->bounded(1000, 1000000));
            const QString updated =
                m_server.doveadm({QStringLiteral("mailbox"), QStringLiteral("update"), QStringLiteral("-u"),
                                  kResyncUser, QStringLiteral("--uid-validity"), validity, QStringLiteral("INBOX")},
                                 kResyncBox);
            QVERIFY2(updated.isEmpty(), qPrintable(updated));
            // Every body comes again under the new UIDs; each message that is the one stored takes
            // its task back, and the row that is not stays as history beside its new self.
            expectedBodies = stored;
            expectedExtractions = 1;
            expectedListed = stored + 1;
        } else if (change == QLatin1String("unrecorded")) {
            // As a file from before UIDVALIDITY was recorded has them: no state, and the dates as
            // local times without the sender's offset, which each message that comes again is.
            QCOMPARE(
                sqlOnFile(QStringLiteral("DELETE FROM mailbox_state; UPDATE emails SET date = substr(date, 1, 23)")),
                QString());
            expectedBodies = stored;
            expectedExtractions = 1;
            expectedTasks = stored - 1;
        }

        const qsizetype extractionsBefore = extractor->texts.size();
        const int resyncLogouts = logouts(kResyncUser);
        wait(state->sync()->resync());
        QCOMPARE(state->sync()->statusText(),
                 QStringLiteral("%1 tasks from %2 emails.").arg(expectedTasks).arg(expectedListed));
        QCOMPARE(state->sync()->fetchTotal(), std::optional<int>(expectedTotal));
        QCOMPARE(state->sync()->fetchedCount(), expectedTotal);
        QCOMPARE(bodiesFetchedAfter(kResyncUser, resyncLogouts), expectedBodies);
        QCOMPARE(extractor->texts.size() - extractionsBefore, qsizetype(expectedExtractions));
        const std::optional<EmailMessage> other = wait(db->email(otherId));
        QVERIFY(other);
        // Kept as it was while the ids hold; fetched again once they may not.
        QCOMPARE(other->subject == QLatin1String("Somebody else"), expectedBodies < stored);
        QCOMPARE(wait(db->emails(kResyncKey, QStringLiteral("INBOX"))).size(), expectedListed);
        const QList<Task> tasks = wait(db->tasks(kResyncKey));
        QVERIFY(std::any_of(tasks.cbegin(), tasks.cend(),
                            [&](const Task &t) { return t.done && t.description == ticked.description; }));
        verifyListsMatchDatabase(*state, *db);
    }

    // A re-fetch after a renumbering (another UIDVALIDITY) is cut short, and the next sync
    // completes it: each message ends up once with its one task and its done mark, whether it is
    // known by Message-ID or by sender, subject and date, stored before dates carried the
    // sender's offset, or undated.
    void cutShortRefetchDoublesNothing()
    {
        auto extractor = std::make_shared<ScriptedExtractor>();
        for (int i = 0; i < 20; ++i)
            extractor->steps.append({taskAnswer(QStringLiteral("Task %1").arg(i)), false, {}, {}});
        makeState(extractor);
        const auto renumbered = std::make_shared<Account>(MailProvider::gmail, kRenumberUser, kPassword);
        wait(state->sync()->connectAndSync(renumbered));
        const qsizetype count = kRenumbered.size();
        QCOMPARE(wait(db->tasks(kRenumberKey)).size(), count);
        const qsizetype extractions = extractor->texts.size();
        QCOMPARE(extractions, count);
        // Ticked: the first message fetched again and the last one.
        const QSet<QString> ticked = {QStringLiteral("Undated note"), QStringLiteral("Report E")};
        for (const Task &task : wait(db->tasks(kRenumberKey))) {
            if (ticked.contains(wait(db->email(task.emailId))->subject))
                wait(db->setTaskDone(*task.id, true));
        }
        // As an older version stored them: local times without the sender's offset.
        QCOMPARE(sqlOnFile(QStringLiteral("UPDATE emails SET date = substr(date, 1, 23)")), QString());
        const QString validity = QString::number(QRandomGenerator::global()->bounded(1000, 1000000));
        const QString updated =
            m_server.doveadm({QStringLiteral("mailbox"), QStringLiteral("update"), QStringLiteral("-u"), kRenumberUser,
                              QStringLiteral("--uid-validity"), validity, QStringLiteral("INBOX")},
                             kRenumberBox);
        QVERIFY2(updated.isEmpty(), qPrintable(updated));

        // The connection drops after two messages of the re-fetch.
        config::setOverride(QStringLiteral("imap.batch-messages"), QStringLiteral("1"));
        QString kickError;
        bool kicked = false;
        auto cut = connect(state->sync(), &SyncController::progressChanged, this, [&] {
            if (!kicked && state->sync()->fetching() && state->sync()->fetchedCount() == 2) {
                kicked = true;
                kickError = m_server.kick(kRenumberUser);
            }
        });
        wait(state->sync()->resync());
        disconnect(cut);
        QVERIFY2(kickError.isEmpty(), qPrintable(kickError));
        QVERIFY2(state->sync()->statusText().startsWith(QStringLiteral("Error: ")),
                 qPrintable(state->sync()->statusText()));
        QVERIFY(wait(db->storedMessages(kRenumberKey, QStringLiteral("INBOX"))).keptRows);

        wait(state->sync()->resync());
        QVERIFY2(!state->sync()->statusText().startsWith(QStringLiteral("Error: ")),
                 qPrintable(state->sync()->statusText()));
        const StoredMessages stored = wait(db->storedMessages(kRenumberKey, QStringLiteral("INBOX")));
        QCOMPARE(stored.ids.size(), count);
        QVERIFY(!stored.keptRows);
        QCOMPARE(extractor->texts.size(), extractions);
        const QList<Task> tasks = wait(db->tasks(kRenumberKey));
        QCOMPARE(tasks.size(), count);
        QSet<QString> done;
        for (const Task &task : tasks) {
            const std::optional<EmailMessage> email = wait(db->email(task.emailId));
            QVERIFY2(email && stored.ids.contains(task.emailId), qPrintable(task.emailId));
            if (task.done)
                done.insert(email->subject);
        }
        QCOMPARE(done, ticked);
        verifyListsMatchDatabase(*state, *db);
    }

    // morvell_cli sync against the same server, then its emails and tasks commands.
    void commandLineSync()
    {
        QTemporaryDir dir;
        const QString passwordFile = dir.filePath(QStringLiteral("password"));
        QVERIFY(writeFile(passwordFile, kPassword.toUtf8() + "\n"));
        const QString dbPath = dir.filePath(QStringLiteral("cli.db"));
        const QStringList common = {QStringLiteral("--db"),        dbPath,
                                    QStringLiteral("--provider"),  QStringLiteral("zoho"),
                                    QStringLiteral("--email"),     kUser,
                                    QStringLiteral("--server"),    QStringLiteral("127.0.0.1:%1").arg(m_server.port()),
                                    QStringLiteral("--ca-file"),   m_server.caFile(),
                                    QStringLiteral("--window"),    QStringLiteral("30"),
                                    QStringLiteral("--no-extract")};

        const CliRun sync =
            runCli(QStringList{QStringLiteral("sync"), QStringLiteral("--password-file"), passwordFile} + common);
        QVERIFY2(sync.finished, sync.err.constData());
        QCOMPARE(sync.exitCode, 0);
        QCOMPARE(QString::fromUtf8(sync.out).trimmed(), QStringLiteral("0 tasks from %1 emails.").arg(kInWindow));

        const CliRun emails = runCli({QStringLiteral("emails"), QStringLiteral("--db"), dbPath,
                                      QStringLiteral("--account"), QStringLiteral("zoho:me@example.com")});
        QVERIFY2(emails.finished, emails.err.constData());
        QCOMPARE(emails.exitCode, 0);
        const QList<QByteArray> lines = emails.out.trimmed().split('\n');
        QCOMPARE(lines.size(), kInWindow);
        const QJsonObject first = QJsonDocument::fromJson(lines.first()).object();
        QVERIFY(first.keys().contains(QStringLiteral("subject")));
        QVERIFY(!first.value(QStringLiteral("body")).toString().isEmpty());
        for (const QByteArray &line : lines) {
            const QString date = QJsonDocument::fromJson(line).object().value(QStringLiteral("date")).toString();
            QVERIFY2(isRfc3339(date), qPrintable(date));
        }

        // A wrong password: the error line and a failing exit status.
        const QString wrong = dir.filePath(QStringLiteral("wrong"));
        QVERIFY(writeFile(wrong, "nope"));
        const CliRun refused =
            runCli(QStringList{QStringLiteral("sync"), QStringLiteral("--password-file"), wrong} + common);
        QVERIFY2(refused.finished, refused.err.constData());
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(QString::fromUtf8(refused.out).startsWith(QStringLiteral("Error: ")));
    }
};

QTEST_GUILESS_MAIN(TestSyncImap)
#include "test_sync_imap.moc"
