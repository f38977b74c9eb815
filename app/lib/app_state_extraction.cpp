/*
 * Extracts tasks from listed e-mails one at a time and flips a task's done flag, working on
 * AppState's shared lists. extractPending wraps a run of extractWorker, which checks and prepares
 * the model, then keeps taking the first e-mail that is neither extracted nor failed in this run
 * and hands it to extractOne. While a fetch stream is still open, the worker polls every 100 ms
 * for newly stored e-mails. extractOne loads a missing body, asks the extractor, builds a Task and
 * stores it with the extracted mark through dbWrite, then reloads the affected rows. After each
 * await, a captured generation and session decide whether the result is still wanted.
 */
#include "app_state.h"

#include "core/errors.h"
#include "core/log.h"
#include "data/database_error.h"
#include "extract/due_date.h"
#include "extract/extraction_text.h"
#include "extract/prompt.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>

namespace morvell {

// Delegates to extractionText; the worker feeds this text to the extractor.
QString AppState::emailText(const EmailMessage &email)
{
    return extractionText(email);
}

int AppState::extractRemaining() const
{
    // Counts e-mails still waiting, leaving out this run's failures: 5 unextracted with 2 in
    // m_failedIds gives 3.
    return int(std::count_if(m_emails.cbegin(), m_emails.cend(),
                             [this](const EmailMessage &e) { return !e.extracted && !m_failedIds.contains(e.id); }));
}

QString AppState::lastExtractErrorText() const
{
    // Gives an empty string when no error is recorded; each worker run clears the error before it
    // starts.
    return m_lastExtractError ? errorText(m_lastExtractError) : QString();
}

// Uses the same test as extractRemaining and returns a copy of the first match in list order.
// Skipping m_failedIds keeps one failing e-mail from being picked again on every turn.
std::optional<EmailMessage> AppState::firstPending() const
{
    for (const EmailMessage &e : m_emails) {
        if (!e.extracted && !m_failedIds.contains(e.id))
            return e;
    }
    return std::nullopt;
}

// Linear search by id that returns a copy, or nullopt when the id is not listed.
std::optional<EmailMessage> AppState::emailFor(const QString &id) const
{
    for (const EmailMessage &e : m_emails) {
        if (e.id == id)
            return e;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<EmailMessage>> AppState::withBody(EmailMessage email)
{
    // A message listed without its body is read again from the database; nullopt means the row is
    // gone.
    if (!email.body.isNull())
        co_return email;
    co_return co_await m_db->email(email.id);
}

QCoro::Task<bool> AppState::extractPending()
{
    // Without an account there is nothing to extract, which counts as success.
    if (!m_account)
        co_return true;
    // Taken before any await, so finishSync closes the sync this run started under.
    const int gen = m_generation;
    // With the stream marked closed, the worker stops once nothing is pending instead of polling
    // for fetched e-mails.
    m_fetchStreamOpen = false;
    setBusy(true, QStringLiteral("Extracting\u2026"));
    const bool result = co_await extractWorker(gen);
    finishSync(gen);
    co_return result;
}

QCoro::Task<bool> AppState::extractWorker(int gen)
{
    // A second call while a worker runs returns true at once; the running worker still reaches
    // every pending e-mail.
    if (m_workerRunning || !m_extractionEnabled)
        co_return true;
    // The account this run extracts for: after a disconnect it picks nothing more.
    const quint64 session = m_session;
    // Per-run counters and the failed-id set start empty, so the progress figures describe this
    // run only.
    m_workerRunning = true;
    m_extractedCount = 0;
    m_tasksFound = 0;
    m_extractFailures = 0;
    m_lastExtractError = nullptr;
    m_extractFatalError.reset();
    m_tokensPerSecond.reset();
    m_secondsPerEmail.reset();
    m_failedIds.clear();

    notify(ProgressChange);
    // Clears both flags and notifies; it is called on every exit, including the rethrow below.
    auto stop = [this] {
        m_extracting = false;
        m_workerRunning = false;
        notify(ProgressChange);
    };
    try {
        // An unavailable model ends the run as a fatal error and returns false.
        if (!co_await m_extractor->ready()) {
            m_modelReady = false;
            notify(ModelReadyChange);
            m_extractFatalError = QStringLiteral("extraction model is not available.");
            stop();
            co_return false;
        }
        m_modelReady = true;
        notify(ModelReadyChange);
        try {
            co_await m_extractor->ensureModel();
        } catch (const std::exception &e) {
            m_extractFatalError = QStringLiteral("model preparation failed: ") + errorText(e);
            stop();
            co_return false;
        }
        m_extracting = true;
        notify(ProgressChange);

        // A storage failure (full disk, read-only file) ends the run: the model would only
        // produce answers that cannot be kept.
        while (gen == m_generation && session == m_session && !m_extractFatalError) {
            // Read again on each turn, because extractOne and concurrent fetches change m_emails.
            const std::optional<EmailMessage> next = firstPending();
            if (!next) {
                // No pending e-mail and no open fetch stream means the run is complete.
                if (!m_fetchStreamOpen)
                    break;
                // A worker left to finish after a failed fetch may outlive its state here.
                const QPointer<AppState> self(this);
                co_await QCoro::sleepFor(std::chrono::milliseconds(100));
                if (!self)
                    co_return false;
                continue;
            }
            // extractOne records its own failures, so one bad e-mail does not end the loop. Only a
            // storage failure, a new generation or a new session does.
            co_await extractOne(*next, gen);
        }
    } catch (...) {
        stop();
        throw;
    }
    // Success means no failures in this run: 10 extracted and 1 failed gives false.
    const bool result = m_extractFailures == 0;
    stop();
    co_return result;
}

QCoro::Task<> AppState::extractOne(EmailMessage listed, int gen)
{
    const quint64 session = m_session;
    try {
        const std::optional<EmailMessage> stored = co_await withBody(listed);
        // Checked right after the body read, before spending model time on a stale run.
        if (gen != m_generation || session != m_session)
            co_return;
        if (!stored) {
            // Gone since the list was read: it leaves the list, nothing to extract.
            co_await reloadEmail(listed.id);
            co_return;
        }
        const EmailMessage &email = *stored;
        QElapsedTimer stopwatch;
        stopwatch.start();
        const RecordMap extraction = co_await m_extractor->extract(emailText(email));
        const qint64 elapsed = stopwatch.elapsed();
        // Overtaken by a newer sync, or the account was disconnected: the answer is dropped.
        if (gen != m_generation || session != m_session)
            co_return;
        // 2500 ms of model time becomes 2.5 seconds per e-mail.
        m_secondsPerEmail = double(elapsed) / 1000.0;
        m_tokensPerSecond = m_extractor->lastTokensPerSecond();
        // Thrown into the catch below, so the e-mail counts as failed and is skipped for the rest
        // of the run.
        if (!m_account)
            throw Failure(QStringLiteral("no account to store the task under"));
        Task task = Task::fromExtraction(extraction, m_account->label(), email.id);
        // The due date is resolved against the e-mail's own date, not the current date.
        task.dueOn = resolvedDueOn(task.dueDate, email.date);
        if (task.isTask)
            ++m_tasksFound;
        // Captures copies of db, task and id, so the write does not read AppState. If saveTask
        // throws, markExtracted never runs and the e-mail stays unextracted.
        auto store = [db = m_db, task, id = email.id]() -> QCoro::Task<> {
            co_await db->saveTask(task);
            co_await db->markExtracted(id);
        };
        try {
            co_await dbWrite(store);
        } catch (const DatabaseError &e) {
            // A storage failure sets the fatal error, which ends the worker loop; the rethrow
            // still counts this e-mail as failed.
            if (e.isStorageFailure())
                m_extractFatalError = QStringLiteral("could not store the extracted task: ") + errorText(e);
            throw;
        }
        ++m_extractedCount;
        co_await reloadEmail(email.id);
        co_await reloadTaskFor(email.id);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        ++m_extractFailures;
        m_lastExtractError = error;
        // Keyed by the listed id, which exists even when the body read itself failed.
        m_failedIds.insert(listed.id);
        logLine(QStringLiteral("[extract] ") + listed.id + QStringLiteral(" failed: ") + errorText(error));
    }
}

QCoro::Task<> AppState::toggleDone(Task task)
{
    // A task that was never stored has no id and nothing to write.
    if (!task.id)
        co_return;
    // Flip the record held in the list, not only the copy.
    bool done = !task.done;
    // Flips every held record with this id. If none is held, the write uses the negation of the
    // passed copy.
    for (Task &held : m_tasks) {
        if (held.id == task.id) {
            held.done = !held.done;
            done = held.done;
        }
    }
    auto write = [db = m_db, id = *task.id, done] { return db->setTaskDone(id, done); };
    co_await dbWrite(write);
    // Only this task moves (open before done); the e-mails are not read again.
    co_await reloadTaskFor(task.emailId);
}

void AppState::toggleDone(int taskIndex)
{
    if (taskIndex < 0 || taskIndex >= m_tasks.size())
        return;
    // Copies the task at call time, because the list and its indexes may change before the
    // coroutine runs.
    launch([this, task = m_tasks.at(taskIndex)] { return toggleDone(task); });
}

} // namespace morvell
