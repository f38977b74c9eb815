/*
 * Tests the extraction queue of `AppState` against a `ScriptedExtractor` and a real `AppDb` file
 * in the `FakePlatform`'s directory. Each test seeds e-mails through `seed()`, scripts the
 * extractor's answers in `steps`, runs the queue through `sync()->extractPending()` or
 * `extraction()->run()`, then checks the queue's counters, the status line, the texts the
 * extractor was given and the database. A step's last member is a callback the tests use to act
 * while the model is "working": shrinking the file-size limit, deleting a row from another
 * connection, changing the label, replacing a row or disconnecting. `init()` builds fresh objects
 * for every test and `cleanup()` releases them in reverse order.
 */
#include "core/log.h"
#include "state/app_state.h"
#include "support/fake_platform.h"
#include "support/scripted_extractor.h"
#include "support/state_checks.h"
#include "support/state_test_access.h"
#include "support/wait.h"

#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QTest>
#include <csignal>
#include <functional>
#include <sqlite3.h>
#include <sys/resource.h>

using namespace morvell;
using namespace morvell::testing;

namespace {
const QString kKey = QStringLiteral("gmailApi:me@x.com");

// The label is left at its default, which the tests treat as the loaded one;
// `emailForFindsOnlyTheLoadedLabel` sets another to keep a message out of the list.
EmailMessage message(const QString &id, int hoursAgo, bool extracted = false)
{
    EmailMessage m;
    m.id = id;
    m.account = kKey;
    m.sender = QStringLiteral("Ann <ann@x.com>");
    m.subject = QStringLiteral("Subject ") + id;
    m.body = QStringLiteral("Body ") + id;
    // Counted back from noon on 2025-03-05, a Wednesday, which the expected "Date: Wednesday" line
    // and the due-day rows rely on. For example, hoursAgo 2 gives 10:00 that day, so a smaller
    // hoursAgo is newer and is extracted sooner.
    m.date = Timestamp(QDateTime(QDate(2025, 3, 5), QTime(12, 0)).addSecs(-3600 * hoursAgo));
    m.extracted = extracted;
    return m;
}
} // namespace

class TestExtractionQueue : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePlatform> platform;
    // Shared rather than unique because `AppState` takes them too, and a step's callback in
    // `answerForAReplacedRowIsDropped` keeps its own copy of the database.
    std::shared_ptr<AppDb> db;
    std::shared_ptr<ScriptedExtractor> extractor;
    std::unique_ptr<AppState> state;
    // Filled by the log sink set in `init()`, so tests can count lines such as "[extract] a
    // failed: ...".
    QStringList log;

    // Rows go in first, then the account, then a reload, so that the lists hold exactly what was
    // stored before any test reads `extractRemaining()` or `firstPending()`.
    void seed(const QList<EmailMessage> &messages)
    {
        for (const EmailMessage &m : messages) {
            wait(db->upsertEmail(m));
            // A message built with extracted = true is stored and then marked, so it counts as
            // done and the queue skips it.
            if (m.extracted)
                wait(db->markExtracted(m.id));
        }
        // Sets the account directly, without a connect or a sync, so no mail source takes part in
        // these tests.
        StateTestAccess::setAccount(*state,
                                    std::make_shared<Account>(MailProvider::gmailApi, QStringLiteral("me@x.com")));
        wait(state->lists()->reload());
    }

private Q_SLOTS:
    void init()
    {
        platform = std::make_unique<FakePlatform>();
        // Each test gets a new database file in the new platform's directory, so no rows carry
        // over from one test to the next.
        db = wait(AppDb::openFile(platform->dir.filePath(QStringLiteral("q.db"))));
        extractor = std::make_shared<ScriptedExtractor>();
        state = std::make_unique<AppState>(db, extractor);
        log.clear();
        setLogSink([this](const QString &line) { log << line; });
    }
    // Released in reverse order of `init()`: the sink first, then the state that holds the
    // database, and the platform last because its directory holds the file.
    void cleanup()
    {
        setLogSink({});
        state.reset();
        db.reset();
        platform.reset();
    }

    void noAccountChangesNothing()
    {
        // With no account set the call still reports success, and it leaves no status, no busy
        // flag and no request to the extractor.
        QVERIFY(wait(state->sync()->extractPending()));
        QVERIFY(!state->sync()->hasStatus());
        QVERIFY(!state->sync()->busy());
        QVERIFY(extractor->texts.isEmpty());
    }

    void extractsNewestFirstAndCounts()
    {
        // "done" is already extracted, so only "new" (0 h) and "old" (2 h) are pending, and "new"
        // comes first.
        seed({message(QStringLiteral("old"), 2), message(QStringLiteral("new"), 0),
              message(QStringLiteral("done"), 1, true)});
        // A step is {answer, fails, tokens per second, callback}. Here the first answer is a task
        // at 41.5 tokens/s and the second is an empty answer at 12.0 tokens/s.
        extractor->steps = {{taskAnswer(QStringLiteral("Send slides")), false, 41.5, {}}, {{}, false, 12.0, {}}};
        QCOMPARE(state->extraction()->extractRemaining(), 2);
        QCOMPARE(state->extraction()->firstPending()->id, QStringLiteral("new"));

        QVERIFY(wait(state->sync()->extractPending()));
        QCOMPARE(extractor->texts.size(), 2);
        QCOMPARE(
            extractor->texts.first(),
            QStringLiteral("From: Ann <ann@x.com>\nDate: Wednesday, 2025-03-05\nSubject: Subject new\n\nBody new"));
        QCOMPARE(state->extraction()->extractedCount(), 2);
        QCOMPARE(state->extraction()->tasksFound(), 1);
        QCOMPARE(state->extraction()->extractFailures(), 0);
        QCOMPARE(state->extraction()->extractRemaining(), 0);
        QCOMPARE(state->extraction()->extractTotal(), 2);
        // The last answer's rate (12.0) is reported, not the first's (41.5).
        QCOMPARE(state->extraction()->tokensPerSecond(), std::optional<double>(12.0));
        QVERIFY(state->extraction()->secondsPerEmail() && *state->extraction()->secondsPerEmail() >= 0.02);
        QVERIFY(!state->extraction()->extracting());
        QVERIFY(!state->extraction()->workerRunning());
        QVERIFY(!state->sync()->busy());
        // "3 emails" counts every stored e-mail, including the one extracted before the run, while
        // only 1 of the 2 answers is a task.
        QCOMPARE(state->sync()->statusText(), QStringLiteral("1 tasks from 3 emails."));
        const AppDb::Info info = wait(db->info());
        QCOMPARE(info.extracted, 3);
        QCOMPARE(info.openTasks, 1);
    }

    // A disk that refuses the write stops the queue with one error line: the model is not run over
    // the remaining e-mails for answers that cannot be kept, and nothing stored is lost.
    void storageFailureStopsTheQueue()
    {
        seed({message(QStringLiteral("a"), 0), message(QStringLiteral("b"), 1), message(QStringLiteral("c"), 2)});
        const QString wal = db->path() + QStringLiteral("-wal");
        // SIGXFSZ is ignored, so a write past RLIMIT_FSIZE fails with an error instead of killing
        // the test process.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        auto fillDisk = [&] {
            rlimit tight = before;
            // The limit is the current size of the WAL plus 64 KiB, while the scripted answer is 4
            // << 20 = 4,194,304 characters, so storing it cannot fit. The limit is set from the
            // first step's callback, after the queue has read its list.
            tight.rlim_cur = rlim_t(QFileInfo(wal).size() + 64 * 1024);
            setrlimit(RLIMIT_FSIZE, &tight);
        };
        // An answer too large for the room left on the "disk".
        extractor->steps = {{taskAnswer(QString(4 << 20, QLatin1Char('x'))), false, 10.0, fillDisk}};
        const bool result = wait(state->sync()->extractPending());
        // The limit and the handler are restored before any check, because a failing QVERIFY
        // returns from the test and would otherwise leave the tight limit in place for every later
        // test.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &before), 0);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!result);
        // Only the first e-mail reached the model: the storage error stopped the queue before "b"
        // and "c".
        QCOMPARE(extractor->texts.size(), 1);
        QVERIFY2(state->sync()->statusText().startsWith(QStringLiteral("Error: could not store the extracted task: ")),
                 qPrintable(state->sync()->statusText()));
        QVERIFY(!state->sync()->busy());
        const QList<EmailMessage> stored = wait(db->emails(kKey, QStringLiteral("INBOX")));
        QCOMPARE(stored.size(), 3);
        for (const EmailMessage &e : stored)
            QVERIFY(!e.extracted);

        // With room again the next run extracts all three.
        QVERIFY(wait(state->sync()->extractPending()));
        QCOMPARE(wait(db->info()).extracted, 3);
    }

    void failedEmailIsSkippedAndRetriedNextRun()
    {
        seed({message(QStringLiteral("a"), 0), message(QStringLiteral("b"), 1)});
        // The newest e-mail "a" gets the failing step and "b" gets a task, so the run reports
        // false while "b" is still stored.
        extractor->steps = {{{}, true, {}, {}}, {taskAnswer(QStringLiteral("x")), false, 30.0, {}}};
        QVERIFY(!wait(state->sync()->extractPending()));
        QCOMPARE(extractor->texts.size(), 2);
        QCOMPARE(state->extraction()->extractFailures(), 1);
        QCOMPARE(state->extraction()->failedIds(), QSet<QString>{QStringLiteral("a")});
        QCOMPARE(state->extraction()->extractedCount(), 1);
        // `extractTotal()` is 1 here while 2 e-mails were sent to the model.
        QCOMPARE(state->extraction()->extractTotal(), 1);
        QCOMPARE(state->extraction()->lastExtractErrorText(), QStringLiteral("Exception: runtime broke"));
        QCOMPARE(log.filter(QStringLiteral("[extract] a failed: Exception: runtime broke")).size(), 1);
        QCOMPARE(
            state->sync()->statusText(),
            QStringLiteral(
                "Error: 1 extraction(s) failed (will retry next sync). 1 tasks so far. (Exception: runtime broke)"));

        // Only "a" is pending now, so exactly one more text is sent, and the run clears the
        // failure count and the failed id.
        QVERIFY(wait(state->sync()->extractPending()));
        QCOMPARE(extractor->texts.size(), 3);
        QVERIFY(extractor->texts.last().contains(QStringLiteral("Subject a")));
        QCOMPARE(state->extraction()->extractFailures(), 0);
        QVERIFY(state->extraction()->failedIds().isEmpty());
    }

    // An e-mail removed from the file (another device's resync, a tool) after the list was read
    // and before its turn: it leaves the list, nothing is extracted or stored for it, and it is
    // no failure.
    void emailDeletedBeforeItsTurnIsDropped()
    {
        seed({message(QStringLiteral("a"), 0), message(QStringLiteral("b"), 1)});
        const QString file = platform->dir.filePath(QStringLiteral("q.db"));
        // Opens a second SQLite connection on the same file, outside `AppDb`, as another writer
        // would. It runs in "a"'s step, after the list was read and before "b"'s turn.
        auto deleteB = [file] {
            sqlite3 *other = nullptr;
            sqlite3_open(QFile::encodeName(file).constData(), &other);
            sqlite3_exec(other, "DELETE FROM emails WHERE id = 'b'", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        };
        // A single step is enough: if "b" were still sent to the model, `texts` would hold 2
        // entries.
        extractor->steps = {{taskAnswer(QStringLiteral("For a")), false, 30.0, deleteB}};
        QVERIFY(wait(state->sync()->extractPending()));
        QCOMPARE(extractor->texts.size(), 1);
        QVERIFY(extractor->texts.first().contains(QStringLiteral("Subject a")));
        QCOMPARE(state->extraction()->extractFailures(), 0);
        QCOMPARE(ids(state->lists()->emails()), QStringList{QStringLiteral("a")});
        QCOMPARE(taskEmails(state->lists()->tasks()), QStringList{QStringLiteral("a")});
        QVERIFY(!wait(db->taskForEmail(QStringLiteral("b"))));
        // Checks that the in-memory lists agree with the rows in the file after the outside
        // delete.
        verifyListsMatchDatabase(*state, *db);
    }

    // A label change while the model runs: the answer is dropped, nothing more is extracted.
    void generationChangeDropsTheAnswer()
    {
        seed({message(QStringLiteral("a"), 0), message(QStringLiteral("b"), 1)});
        AppState *s = state.get();
        // The label changes from inside the step, while "a" is with the model. `run()` receives
        // the run token taken before that change, so the answer is dropped and "b" is never
        // started.
        extractor->steps = {{taskAnswer(QStringLiteral("x")), false, 9.0,
                             [s] { s->sync()->startSelectLabel(QStringLiteral("Work")); }}};
        // `run()` still reports true, so a dropped answer is not a failure.
        QVERIFY(wait(state->extraction()->run(StateTestAccess::currentRun(*state))));
        QCOMPARE(extractor->texts.size(), 1);
        QCOMPARE(state->extraction()->extractedCount(), 0);
        QCOMPARE(state->extraction()->tasksFound(), 0);
        QVERIFY(!state->extraction()->tokensPerSecond());
        QVERIFY(!state->extraction()->secondsPerEmail());
        QCOMPARE(wait(db->info()).extracted, 0);
        QCOMPARE(wait(db->info()).tasks, 0);
    }

    // The row was replaced by another message while the model ran: the answer is not stored on
    // it, and the new message is extracted in its turn.
    void answerForAReplacedRowIsDropped()
    {
        seed({message(QStringLiteral("a"), 0)});
        // Same id "a" but a different date and subject, written over the row from inside the first
        // step.
        EmailMessage replacement = message(QStringLiteral("a"), 2);
        replacement.subject = QStringLiteral("Another message");
        std::shared_ptr<AppDb> store = db;
        extractor->steps = {{taskAnswer(QStringLiteral("old")), false, 9.0,
                             [store, replacement] { wait(store->upsertEmail(replacement, true)); }},
                            {taskAnswer(QStringLiteral("new")), false, 9.0, {}}};
        // The "old" answer belongs to the replaced content and is not stored. The replacement is
        // pending again and gets the second step, so the stored task reads "new".
        QVERIFY(wait(state->extraction()->run(StateTestAccess::currentRun(*state))));
        QCOMPARE(extractor->texts.size(), 2);
        QVERIFY(extractor->texts.last().contains(QStringLiteral("Another message")));
        const std::optional<Task> task = wait(db->taskForEmail(QStringLiteral("a")));
        QVERIFY(task);
        QCOMPARE(task->description, QStringLiteral("new"));
        QCOMPARE(state->extraction()->extractedCount(), 1);
        verifyListsMatchDatabase(*state, *db);
    }

    void secondWorkerReturnsAtOnceAndWaitingWorkerPicksUpLaterEmails()
    {
        seed({message(QStringLiteral("a"), 0)});
        // With the fetch stream open, a worker whose queue runs empty keeps polling instead of
        // ending.
        state->extraction()->setFetchStreamOpen(true);
        // Started and not awaited, so that it is still running when the second `run()` is called.
        auto first = state->extraction()->run(StateTestAccess::currentRun(*state));
        QVERIFY(state->extraction()->workerRunning());
        QVERIFY(wait(state->extraction()->run(StateTestAccess::currentRun(*state))));
        QVERIFY(state->extraction()->workerRunning());

        // The queue runs dry while the fetch is open: the worker polls until the next e-mail. It
        // decides to stop or poll as soon as the e-mail's turn ends, in the same turn of the loop.
        bool turnEnded = false;
        // `probe` is declared after `turnEnded` and is destroyed first, which removes the
        // connection before the lambda's captured reference could dangle.
        QObject probe;
        connect(state->extraction(), &ExtractionQueue::progressChanged, &probe,
                [this, &turnEnded] { turnEnded = turnEnded || state->extraction()->extractedCount() == 1; });
        QTRY_VERIFY(turnEnded);
        QVERIFY(state->extraction()->workerRunning());
        wait(db->upsertEmail(message(QStringLiteral("late"), 1)));
        // The late e-mail only becomes visible to the polling worker after the lists reload.
        wait(state->lists()->reload());
        QTRY_COMPARE(state->extraction()->extractedCount(), 2);
        // Closing the stream lets the polling worker end, which is what allows `first` to
        // complete.
        state->extraction()->setFetchStreamOpen(false);
        QVERIFY(wait(first));
        QVERIFY(!state->extraction()->workerRunning());
        QCOMPARE(extractor->texts.size(), 2);
    }

    void fatalStartFailures_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("prepareError");
        QTest::addColumn<QString>("status");
        // "not ready": the model is unavailable. "preparation fails": the model is ready but
        // preparing it throws "disk full", which appears wrapped as "Exception: disk full".
        QTest::newRow("not ready") << false << QString() << QStringLiteral("Error: extraction model is not available.");
        QTest::newRow("preparation fails") << true << QStringLiteral("disk full")
                                           << QStringLiteral("Error: model preparation failed: Exception: disk full");
    }
    void fatalStartFailures()
    {
        QFETCH(bool, ready);
        QFETCH(QString, prepareError);
        QFETCH(QString, status);
        seed({message(QStringLiteral("a"), 0)});
        extractor->isReady = ready;
        extractor->prepareError = prepareError;
        QVERIFY(!wait(state->sync()->extractPending()));
        QCOMPARE(state->extraction()->modelReady(), ready);
        QCOMPARE(state->sync()->statusText(), status);
        QVERIFY(!state->extraction()->workerRunning());
        QVERIFY(extractor->texts.isEmpty());
        // Neither failure marks anything, so the one e-mail stays pending for a later run.
        QCOMPARE(state->extraction()->extractRemaining(), 1);
    }

    // The stored task carries the day its words name, counted from the e-mail's date (a
    // Wednesday here), and the words themselves.
    void storedTaskCarriesItsDueDay_data()
    {
        QTest::addColumn<QVariant>("words");
        QTest::addColumn<QDate>("day");
        // From Wednesday 2025-03-05, "Friday" is two days later.
        QTest::newRow("weekday") << QVariant(QStringLiteral("Friday")) << QDate(2025, 3, 7);
        // March 3 has already passed in 2025 when the e-mail is dated, so the next one, in 2026,
        // is expected.
        QTest::newRow("month and day") << QVariant(QStringLiteral("by March 3")) << QDate(2026, 3, 3);
        QTest::newRow("no day named") << QVariant(QStringLiteral("when you can")) << QDate();
        // With no words at all, both the day and the stored words stay null.
        QTest::newRow("no words") << QVariant() << QDate();
    }
    void storedTaskCarriesItsDueDay()
    {
        QFETCH(QVariant, words);
        QFETCH(QDate, day);
        seed({message(QStringLiteral("m"), 0)});
        RecordMap answer = taskAnswer(QStringLiteral("Send slides"));
        answer.insert(QStringLiteral("due_date"), words);
        extractor->steps = {{answer, false, 10.0, {}}};
        QVERIFY(wait(state->sync()->extractPending()));
        const QList<Task> stored = wait(db->tasks(kKey));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].dueOn, day);
        QCOMPARE(stored[0].dueDate, words.toString());
        // A missing `due_date` is stored as a null string, not an empty one.
        QCOMPARE(stored[0].dueDate.isNull(), words.isNull());
        QCOMPARE(state->lists()->tasks().value(0).dueOn, day);
    }

    // A tick moves only that task: done ones go after the open ones, as the database orders them.
    void toggleDoneFlipsAndStores()
    {
        seed({message(QStringLiteral("a"), 0), message(QStringLiteral("b"), 1)});
        extractor->steps = {{taskAnswer(QStringLiteral("x")), false, {}, {}},
                            {taskAnswer(QStringLiteral("y")), false, {}, {}}};
        QVERIFY(wait(state->sync()->extractPending()));
        QCOMPARE(state->lists()->tasks().size(), 2);
        // A default-constructed Task has no id. Toggling it must leave both open tasks as they
        // are.
        Task unsaved;
        wait(state->lists()->toggleDone(unsaved));
        QCOMPARE(wait(db->info()).openTasks, 2);

        const QString first = state->lists()->tasks().first().emailId;
        // Marking the first task done moves it to the end; toggling it back returns it to the
        // front.
        wait(state->lists()->toggleDone(state->lists()->tasks().first()));
        QCOMPARE(state->lists()->tasks().last().emailId, first);
        QVERIFY(state->lists()->tasks().last().done);
        QCOMPARE(wait(db->info()).openTasks, 1);
        verifyListsMatchDatabase(*state, *db);
        wait(state->lists()->toggleDone(state->lists()->tasks().last()));
        QCOMPARE(state->lists()->tasks().first().emailId, first);
        QVERIFY(!state->lists()->tasks().first().done);
        QCOMPARE(wait(db->info()).openTasks, 2);
        verifyListsMatchDatabase(*state, *db);
    }

    // A new model extracts every e-mail again: what the user changed stays theirs. An edited task
    // keeps its description and day (with the new model's due words), a dismissed one stays away,
    // a task written by hand stays as written, and the lists show the same as the database.
    void userChangesSurviveANewModel()
    {
        seed({message(QStringLiteral("edited"), 0), message(QStringLiteral("dismissed"), 1),
              message(QStringLiteral("handmade"), 2, true)});
        extractor->steps = {{taskAnswer(QStringLiteral("Send slides")), false, {}, {}},
                            {taskAnswer(QStringLiteral("Read the newsletter")), false, {}, {}}};
        QVERIFY(wait(state->sync()->extractPending()));
        // Returns the task's id as text, which the edit and dismiss calls take as the key, or an
        // empty string when no task has that e-mail.
        auto keyOf = [this](const QString &emailId) {
            for (const Task &t : state->lists()->tasks())
                if (t.emailId == emailId)
                    return QString::number(*t.id);
            return QString();
        };
        wait(state->lists()->editTask(keyOf(QStringLiteral("edited")), QStringLiteral("Send the Q1 slides"),
                                      QDate(2025, 3, 14)));
        wait(state->lists()->dismissTask(keyOf(QStringLiteral("dismissed"))));
        wait(state->lists()->addTask(QStringLiteral("Call Ann back"), QDate(), QStringLiteral("handmade")));
        // An empty third argument gives a task with no e-mail; the expected row shows its id as
        // starting with "hand" before the first colon.
        wait(state->lists()->addTask(QStringLiteral("Water the plants"), QDate(2025, 3, 6), QString()));
        QCOMPARE(state->lists()->tasks().size(), 3);
        verifyListsMatchDatabase(*state, *db);

        // The stored model name now differs from the current one, so after `init()` every e-mail
        // counts as pending again.
        platform->settings->values.insert(AppState::kExtractorModelKey, QStringLiteral("an older model"));
        wait(state->init());
        wait(state->lists()->reload());
        RecordMap edited = taskAnswer(QStringLiteral("Slides"));
        edited.insert(QStringLiteral("due_date"), QStringLiteral("Friday"));
        // Newest first: "edited" gets "Slides" due "Friday", "dismissed" gets "Read the
        // newsletter", and "handmade" gets "Something else". None of these may override what the
        // user set.
        extractor->steps = {{edited, false, {}, {}},
                            {taskAnswer(QStringLiteral("Read the newsletter")), false, {}, {}},
                            {taskAnswer(QStringLiteral("Something else")), false, {}, {}}};
        QVERIFY(wait(state->sync()->extractPending()));
        // 2 texts from the first run plus 3 from the second, because the new model also re-reads
        // "handmade".
        QCOMPARE(extractor->texts.size(), 5);

        QStringList shown;
        for (const Task &t : wait(db->tasks(kKey)))
            shown << t.emailId.section(QLatin1Char(':'), 0, 0) + QStringLiteral(" | ") + t.description +
                         QStringLiteral(" | ") + t.dueOn.toString(Qt::ISODate) + QStringLiteral(" | ") + t.dueDate;
        shown.sort();
        QCOMPARE(shown, QStringList({"edited | Send the Q1 slides | 2025-03-14 | Friday",
                                     "hand | Water the plants | 2025-03-06 | ", "handmade | Call Ann back |  | "}));
        verifyListsMatchDatabase(*state, *db);
    }

    // With an extractor that runs several requests together, the queue keeps that many e-mails in
    // flight: each e-mail is extracted once and every answer stored.
    void severalEmailsInFlightAtOnce()
    {
        QList<EmailMessage> messages;
        for (int i = 0; i < 5; ++i)
            messages << message(QStringLiteral("m%1").arg(i), i);
        seed(messages);
        // Three requests at a time, and the scripted extractor also collects three before it
        // answers, so `mostInFlight` shows how many e-mails the queue kept in flight together.
        extractor->parallel = 3;
        extractor->gatherFirst = 3;
        for (int i = 0; i < 5; ++i)
            extractor->steps << ScriptedExtractor::Step{taskAnswer(QStringLiteral("t%1").arg(i)), false, 20.0, {}};
        QVERIFY(wait(state->sync()->extractPending()));
        QCOMPARE(extractor->mostInFlight, 3);
        QCOMPARE(extractor->texts.size(), 5);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(extractor->texts.filter(QStringLiteral("Subject m%1\n").arg(i)).size(), 1);
        QCOMPARE(state->extraction()->extractedCount(), 5);
        QCOMPARE(state->extraction()->tasksFound(), 5);
        QCOMPARE(state->extraction()->extractRemaining(), 0);
        QCOMPARE(state->extraction()->tokensPerSecond(), std::optional<double>(20.0));
        QCOMPARE(wait(db->info()).openTasks, 5);
        verifyListsMatchDatabase(*state, *db);
    }

    // A disconnect while several e-mails are in flight: none of their answers is stored and no
    // further e-mail is started.
    void disconnectDuringABatchStoresNothingMore()
    {
        seed({message(QStringLiteral("a"), 0), message(QStringLiteral("b"), 1), message(QStringLiteral("c"), 2),
              message(QStringLiteral("d"), 3)});
        extractor->parallel = 2;
        extractor->gatherFirst = 2;
        AppState *s = state.get();
        // Whichever answer comes first disconnects the account.
        auto disconnect = [s, asked = std::make_shared<bool>(false)] {
            if (!std::exchange(*asked, true))
                s->session()->startDisconnect();
        };
        extractor->steps = {{taskAnswer(QStringLiteral("x")), false, 9.0, disconnect},
                            {taskAnswer(QStringLiteral("y")), false, 9.0, disconnect}};
        // Both answers arrive after the disconnect has begun, so neither is stored, and "c" and
        // "d" are never sent.
        QVERIFY(wait(state->extraction()->run(StateTestAccess::currentRun(*state))));
        QCOMPARE(extractor->mostInFlight, 2);
        QCOMPARE(extractor->texts.size(), 2);
        QCOMPARE(state->extraction()->extractedCount(), 0);
        QVERIFY(!state->extraction()->tokensPerSecond());
        QCOMPARE(wait(db->info()).extracted, 0);
        QCOMPARE(wait(db->info()).tasks, 0);
        // Polled, because the disconnect started from the callback may still be running when
        // `run()` returns.
        QTRY_COMPARE(state->runningLaunched(), 0);
        QVERIFY(!state->session()->hasAccount());
    }

    void emailForFindsOnlyTheLoadedLabel()
    {
        EmailMessage other = message(QStringLiteral("elsewhere"), 0);
        other.label = QStringLiteral("Work");
        seed({message(QStringLiteral("a"), 0), other});
        QCOMPARE(state->lists()->emailFor(QStringLiteral("a"))->subject, QStringLiteral("Subject a"));
        // "elsewhere" is stored under the label "Work", which is not the loaded label, so
        // `emailFor()` does not find it.
        QVERIFY(!state->lists()->emailFor(QStringLiteral("elsewhere")));
    }
};

QTEST_GUILESS_MAIN(TestExtractionQueue)
#include "test_extraction_queue.moc"
