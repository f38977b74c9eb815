#include "extraction_queue.h"

#include "core/errors.h"
#include "core/log.h"
#include "data/database_error.h"
#include "extract/due_date.h"
#include "extract/extraction_text.h"
#include "extract/prompt.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace morvell {

ExtractionQueue::ExtractionQueue(StateContext &context, std::shared_ptr<Extractor> extractor, MailLists &lists,
                                 QObject *parent)
    : QObject(parent), m_context(context), m_extractor(std::move(extractor)), m_lists(lists)
{
    // What remains to extract is counted over the listed e-mails.
    connect(&lists, &MailLists::emailsChanged, this, &ExtractionQueue::progressChanged);
    connect(&lists, &MailLists::tasksChanged, this, &ExtractionQueue::progressChanged);
}

QString ExtractionQueue::emailText(const EmailMessage &email)
{
    return extractionText(email);
}

int ExtractionQueue::extractRemaining() const
{
    const QList<EmailMessage> &emails = m_lists.emails();
    return int(std::count_if(emails.cbegin(), emails.cend(),
                             [this](const EmailMessage &e) { return !e.extracted && !m_failedIds.contains(e.id); }));
}

QString ExtractionQueue::lastExtractErrorText() const
{
    return m_lastExtractError ? errorText(m_lastExtractError) : QString();
}

std::optional<EmailMessage> ExtractionQueue::firstPending() const
{
    for (const EmailMessage &e : m_lists.emails()) {
        if (!e.extracted && !m_failedIds.contains(e.id) && !m_inFlight.contains(e.id))
            return e;
    }
    return std::nullopt;
}

void ExtractionQueue::setModelReady(bool ready)
{
    m_modelReady = ready;
    Q_EMIT modelReadyChanged();
}

QCoro::Task<> ExtractionQueue::pingModel()
{
    const QPointer<ExtractionQueue> self(this);
    const bool ready = co_await m_extractor->ready();
    if (self)
        setModelReady(ready);
}

QCoro::Task<bool> ExtractionQueue::run(SyncRun run)
{
    if (!m_enabled)
        co_return true;
    const QPointer<ExtractionQueue> self(this);
    while (m_workerRunning) {
        if (m_workerGen == run.gen && m_workerSession == run.session)
            co_return true;
        // An overtaken worker stops after the extraction it is in; the mail of this run would
        // otherwise stay pending while the status line says the sync is done.
        const std::shared_ptr<Latch> ended = m_workerEnded;
        co_await ended->wait();
        if (!self)
            co_return false;
        if (run.stale())
            co_return true;
    }
    m_workerRunning = true;
    m_workerGen = run.gen;
    m_workerSession = run.session;
    const std::shared_ptr<Latch> ended = m_workerEnded = std::make_shared<Latch>();
    m_extractedCount = 0;
    m_tasksFound = 0;
    m_extractFailures = 0;
    m_lastExtractError = nullptr;
    m_extractFatalError.reset();
    m_tokensPerSecond.reset();
    m_secondsPerEmail.reset();
    m_failedIds.clear();
    m_replacedIds.clear();
    m_inFlight.clear();

    Q_EMIT progressChanged();
    auto stop = [this, ended] {
        m_extracting = false;
        m_loadingModel = false;
        m_workerRunning = false;
        ended->finish();
        Q_EMIT progressChanged();
    };
    try {
        const bool ready = co_await m_extractor->ready();
        if (!self)
            co_return false;
        if (!ready) {
            setModelReady(false);
            m_extractFatalError = QStringLiteral("extraction model is not available.");
            stop();
            co_return false;
        }
        setModelReady(true);
        m_loadingModel = true;
        Q_EMIT progressChanged();
        try {
            co_await m_extractor->ensureModel();
        } catch (const std::exception &e) {
            if (!self)
                co_return false;
            m_extractFatalError = QStringLiteral("model preparation failed: ") + errorText(e);
            stop();
            co_return false;
        }
        if (!self)
            co_return false;
        m_loadingModel = false;
        m_extracting = true;
        Q_EMIT progressChanged();

        // Several loops side by side keep the extractor's sequences busy; each one picks the
        // next e-mail as soon as its own is done.
        std::vector<QCoro::Task<>> lanes;
        for (int i = 0; i < std::max(1, m_extractor->parallelRequests()); ++i)
            lanes.push_back(lane(run));
        for (QCoro::Task<> &l : lanes)
            co_await l;
        if (!self)
            co_return false;
    } catch (...) {
        if (self)
            stop();
        throw;
    }
    const bool result = m_extractFailures == 0;
    stop();
    co_return result;
}

QCoro::Task<> ExtractionQueue::lane(SyncRun run)
{
    // A storage failure (full disk, read-only file) ends the run: the model would only produce
    // answers that cannot be kept.
    while (!run.stale() && !m_extractFatalError) {
        const std::optional<EmailMessage> next = firstPending();
        if (!next) {
            if (!m_fetchStreamOpen)
                break;
            // A worker left to finish after a failed fetch may outlive its state here.
            const QPointer<ExtractionQueue> self(this);
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
            if (!self)
                co_return;
            continue;
        }
        m_inFlight.insert(next->id);
        co_await extractOne(*next, run);
        m_inFlight.remove(next->id);
    }
}

QCoro::Task<> ExtractionQueue::extractOne(EmailMessage listed, SyncRun run)
{
    try {
        const std::optional<EmailMessage> stored = co_await m_lists.withBody(listed);
        if (run.stale())
            co_return;
        if (!stored) {
            // Gone since the list was read: it leaves the list, nothing to extract.
            co_await m_lists.reloadEmail(listed.id);
            co_return;
        }
        const EmailMessage &email = *stored;
        QElapsedTimer stopwatch;
        stopwatch.start();
        const RecordMap extraction = co_await m_extractor->extract(emailText(email));
        const qint64 elapsed = stopwatch.elapsed();
        // Overtaken by a newer sync, or the account was disconnected: the answer is dropped. So is
        // one that finishes after another's storage failure ended the run.
        if (run.stale() || m_extractFatalError)
            co_return;
        m_secondsPerEmail = double(elapsed) / 1000.0;
        m_tokensPerSecond = m_extractor->lastTokensPerSecond();
        if (!run.account)
            throw Failure(QStringLiteral("no account to store the task under"));
        Task task = Task::fromExtraction(extraction, run.account->label(), email.id);
        task.dueOn = resolvedDueOn(task.dueDate, email.date);
        auto store = [db = m_context.sharedDb(), task, email] { return db->saveExtraction(task, email); };
        bool applied = false;
        try {
            applied = co_await m_context.dbWrite(store);
        } catch (const DatabaseError &e) {
            if (e.isStorageFailure())
                m_extractFatalError = QStringLiteral("could not store the extracted task: ") + errorText(e);
            throw;
        }
        if (applied) {
            ++m_extractedCount;
            if (task.isTask)
                ++m_tasksFound;
        } else {
            // Replaced while the model ran: the row now holding the id gets its own turn, once.
            logLine(QStringLiteral("[extract] ") + email.id + QStringLiteral(" changed meanwhile; answer dropped"));
            if (m_replacedIds.contains(email.id))
                throw Failure(QStringLiteral("the e-mail kept changing while it was extracted"));
            m_replacedIds.insert(email.id);
        }
        co_await m_lists.reloadEmail(email.id);
        co_await m_lists.reloadTaskFor(email.id);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // An overtaken run's request may have been cancelled under it: no failure of this e-mail.
        if (run.stale())
            co_return;
        ++m_extractFailures;
        m_lastExtractError = error;
        m_failedIds.insert(listed.id);
        logLine(QStringLiteral("[extract] ") + listed.id + QStringLiteral(" failed: ") + errorText(error));
    }
    Q_EMIT progressChanged();
}

} // namespace morvell
