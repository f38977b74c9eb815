#include "sync_controller.h"

#include "core/errors.h"
#include "core/log.h"
#include "email/email_source.h"
#include "email/imap/imap_server.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "state/backends.h"
#include "state/settings_keys.h"

#include <QCoro/QCoroSignal>
#include <QSet>
#include <algorithm>

namespace morvell {

SyncController::SyncController(StateContext &context, AccountSession &session, MailLists &lists, ExtractionQueue &queue,
                               QObject *parent)
    : QObject(parent), m_context(context), m_session(session), m_lists(lists), m_queue(queue), m_fetch(context, lists),
      m_syncWindowDays(keys::kDefaultSyncWindowDays)
{
    connect(&m_fetch, &MailboxFetch::progressChanged, this, &SyncController::progressChanged);
    connect(&m_fetch, &MailboxFetch::emailStored, this, &SyncController::emailStored);
    connect(&session, &AccountSession::connectRequested, this, [this](std::shared_ptr<Account> account) {
        m_context.launch(this, [this, account] { return connectAndSync(account); });
    });
    connect(&session, &AccountSession::disconnectRequested, this,
            [this] { m_context.launch(this, [this] { return disconnect(); }); });
    connect(this, &SyncController::syncSucceeded, this, [this] { setOffline(false); });
    connect(this, &SyncController::disconnecting, this, [this] { setOffline(false); });
}

void SyncController::setOffline(bool offline)
{
    if (offline == m_offline)
        return;
    m_offline = offline;
    Q_EMIT offlineChanged();
}

void SyncController::restoreWindow(SettingsStore &store)
{
    const int days = store.readInt(keys::kSyncWindowDays).value_or(keys::kDefaultSyncWindowDays);
    m_syncWindowDays = isSyncWindow(days) ? days : keys::kDefaultSyncWindowDays;
}

void SyncController::adoptAccount(std::shared_ptr<Account> account)
{
    m_session.setAccount(account);
    m_lists.setAccount(std::move(account));
}

void SyncController::takeLabels(QList<MailLabel> labels)
{
    // The source may have filled in the account while it connected.
    m_lists.setAccount(m_session.account());
    m_session.flush();
    m_lists.setLabels(std::move(labels));
}

QCoro::Task<> SyncController::restoreSession(SettingsStore &store)
{
    const std::optional<Account> stored = AccountSession::stored(store);
    if (!stored)
        co_return;

    // The stored lists are read on the database worker while the secure store answers (a
    // Secret Service round trip that costs as much as the reads): both hold the first frame.
    const QString key = stored->label();
    QCoro::Task<QList<EmailMessage>> emails = m_context.db().emails(key, m_lists.selectedLabelId());
    QCoro::Task<QList<Task>> tasks = m_context.db().tasks(key);
    if (!co_await m_session.restore(*stored)) {
        m_session.setRestoring(false);
        m_session.flush();
        // Nothing is restored, so nothing depends on the reads that were started.
        try {
            co_await emails;
            co_await tasks;
        } catch (const std::exception &) {
        }
        co_return;
    }
    m_lists.setAccount(m_session.account());
    // The home screen is made while the lists are read; it shows no empty state meanwhile.
    m_session.flush();
    QList<EmailMessage> listed = co_await emails;
    QList<Task> listedTasks = co_await tasks;
    co_await m_lists.showStored(std::move(listed), std::move(listedTasks));
    m_session.setRestoring(false);
    m_session.flush();

    // Reconnect silently in the background, then fetch what came meanwhile: a dead token or no
    // network leaves the stored data on screen and `connected` false, and says nothing but that
    // the account is offline.
    auto silent = [this, session = m_session.session()]() -> QCoro::Task<> {
        try {
            co_await ensureConnected(false);
        } catch (...) {
            co_return;
        }
        co_await catchUp(session);
    };
    m_context.launch(this, std::move(silent));
    const QList<EmailMessage> &shown = m_lists.emails();
    if (std::any_of(shown.cbegin(), shown.cend(), [](const EmailMessage &e) { return !e.extracted; }))
        m_context.launch(this, [this]() -> QCoro::Task<> { co_await extractPending(); });
}

QCoro::Task<> SyncController::connectAndSync(std::shared_ptr<Account> account)
{
    if (refusing())
        co_return;
    const int gen = nextGeneration();
    const MailProvider provider = account->provider;
    QString opening = QStringLiteral("Opening sign-in\u2026");
    if (isImapProvider(provider))
        opening = QStringLiteral("Connecting to ") + imapServer(provider).host + QStringLiteral("\u2026");
    setBusy(true, SyncStatus::progress(opening));
    adoptAccount(account);
    m_session.setSource(createSource(account));
    m_session.flush(true);
    const SyncRun run = captureRun(gen);
    co_await runSyncBody(run, &SyncController::connectBody);
}

QCoro::Task<> SyncController::connectBody(SyncRun run)
{
    std::optional<QList<MailLabel>> labels = co_await m_session.connectSource(run);
    if (!labels)
        co_return;
    takeLabels(std::move(*labels));
    m_session.setConnected(true);
    m_session.flush();
    co_await m_session.persist();
    co_await fetchAndExtract(run);
    if (isImapProvider(run.account->provider))
        co_await run.source->disconnect();
    if (run.session == m_session.session())
        co_await m_session.persist();
}

QCoro::Task<> SyncController::fetchBody(SyncRun run)
{
    co_await ensureConnected();
    co_await fetchAndExtract(run);
    if (run.session == m_session.session())
        co_await m_session.persist();
}

QCoro::Task<SyncController::Ended> SyncController::runInFlight(std::function<QCoro::Task<>()> body,
                                                               std::function<QCoro::Task<>()> onFailure)
{
    auto inFlight = std::make_shared<Latch>();
    m_inFlightSync = inFlight;
    std::exception_ptr error;
    try {
        co_await body();
    } catch (...) {
        error = std::current_exception();
    }
    inFlight->finish();
    std::exception_ptr followUpError;
    if (error && onFailure) {
        try {
            co_await onFailure();
        } catch (...) {
            followUpError = std::current_exception();
        }
    }
    // A sync that started meanwhile is the one in flight now.
    if (m_inFlightSync == inFlight)
        m_inFlightSync.reset();
    if (followUpError)
        std::rethrow_exception(followUpError);
    co_return Ended{error};
}

QCoro::Task<> SyncController::runSyncBody(SyncRun run, QCoro::Task<> (SyncController::*body)(SyncRun))
{
    auto forgetConnection = [this, run]() -> QCoro::Task<> {
        // An overtaken run's failure says nothing of the connection the current one uses.
        if (!run.stale()) {
            m_session.setConnected(false);
            m_session.flush();
        }
        co_return;
    };
    QCoro::Task<Ended> inFlight = runInFlight([this, run, body] { return (this->*body)(run); }, forgetConnection);
    const std::exception_ptr error = (co_await inFlight).error;
    finishSync(run.gen, error);
    if (!error && !run.stale())
        Q_EMIT syncSucceeded();
}

QCoro::Task<> SyncController::resync()
{
    const std::shared_ptr<Account> account = m_session.account();
    // A sync in flight (maybe waiting for a sign-in in the browser) refuses a second one.
    if (!account || refusing() || m_inFlightSync)
        co_return;
    if (account->isSample) {
        co_await extractPending();
        co_return;
    }
    if (isImapProvider(account->provider) || !m_session.source()) {
        co_await connectAndSync(account);
        co_return;
    }
    const int gen = nextGeneration();
    // Busy before a sign-in may start, so that a second press finds it set.
    setBusy(true, syncingStatus());
    const SyncRun run = captureRun(gen);
    co_await runSyncBody(run, &SyncController::fetchBody);
}

QCoro::Task<> SyncController::setSyncWindow(int days)
{
    m_syncWindowDays = days;
    settingsStore().setValue(keys::kSyncWindowDays, days);
    Q_EMIT syncWindowDaysChanged();
    co_await resync();
}

QCoro::Task<> SyncController::selectLabel(QString id)
{
    // The account's lists are about to go.
    if (leaving())
        co_return;
    const int gen = nextGeneration();
    m_lists.selectLabel(id);
    if (!m_session.source())
        co_return;
    if (const std::shared_ptr<Latch> previous = m_inFlightSync)
        co_await previous->wait();
    if (gen != generation())
        co_return;

    const SyncRun run = captureRun(gen);
    // A failed fetch leaves the label's stored rows on screen, read back while it still counts as
    // in flight.
    auto showStoredRows = [this]() -> QCoro::Task<> {
        m_session.setConnected(false);
        m_session.flush();
        co_await m_lists.reload();
    };
    QCoro::Task<Ended> inFlight = runInFlight([this, run] { return fetchBody(run); }, showStoredRows);
    const std::exception_ptr error = (co_await inFlight).error;
    finishSync(gen, error);
    if (!error && gen == generation())
        Q_EMIT syncSucceeded();
}

QCoro::Task<> SyncController::ensureConnected(bool interactive)
{
    const std::shared_ptr<Account> &account = m_session.account();
    if (!account || account->isSample || !m_session.source() || m_session.connected() || leaving())
        co_return;
    std::optional<QList<MailLabel>> labels;
    try {
        labels = co_await m_session.connectSource(captureRun(generation()), interactive);
    } catch (const StaleTokenException &) {
        throw;
    } catch (...) {
        // Unasked, a failure to reach the server is told only as the account being offline.
        if (!interactive)
            setOffline(true);
        throw;
    }
    if (!labels)
        co_return;
    setOffline(false);
    takeLabels(std::move(*labels));
    m_session.setConnected(true);
    co_await m_session.persist();
    m_session.flush(true);
}

QCoro::Task<> SyncController::catchUp(quint64 session)
{
    const auto current = [this, session] {
        return m_session.session() == session && m_session.connected() && !leaving();
    };
    // The extraction of what an earlier run left may be under way: the resync comes after it.
    while (current() && (busy() || m_inFlightSync)) {
        if (const std::shared_ptr<Latch> previous = m_inFlightSync)
            co_await previous->wait();
        else
            co_await qCoro(this, &SyncController::statusChanged);
    }
    if (current())
        co_await resync();
}

QCoro::Task<bool> SyncController::extractPending()
{
    if (!m_session.account() || leaving())
        co_return true;
    const int gen = generation();
    m_queue.setFetchStreamOpen(false);
    setBusy(true, SyncStatus::progress(QStringLiteral("Extracting\u2026")));
    const bool result = co_await m_queue.run(captureRun(gen));
    finishSync(gen);
    co_return result;
}

QCoro::Task<> SyncController::disconnect()
{
    if (m_disconnecting)
        co_return;
    // Busy until the account is gone: a sync started meanwhile would store rows after the wipe
    // and write the account back.
    m_disconnecting = true;
    Q_EMIT statusChanged();
    Q_EMIT disconnecting();
    try {
        co_await m_session.disconnect();
    } catch (...) {
        m_disconnecting = false;
        Q_EMIT statusChanged();
        throw;
    }
    m_disconnecting = false;
    m_status = SyncStatus();
    m_session.flush(true);
    Q_EMIT statusChanged();
    m_lists.clear();
}

QCoro::Task<> SyncController::shutdown()
{
    m_closed = true;
    nextGeneration();
    m_queue.extractor().cancelRequests();
    Q_EMIT statusChanged();
    if (const std::shared_ptr<Latch> running = m_inFlightSync)
        co_await running->wait();
    // A label's fetch keeps the IMAP connection of the last sync open; a failed one may too.
    const std::shared_ptr<EmailSource> source = m_session.source();
    const std::shared_ptr<Account> account = m_session.account();
    if (source && account && isImapProvider(account->provider))
        co_await source->disconnect();
    // The sync it stopped writes no final line.
    if (m_busy)
        setBusy(false, SyncStatus());
}

void SyncController::setBusy(bool busy, SyncStatus status)
{
    m_busy = busy;
    m_status = std::move(status);
    if (!busy) {
        m_fetch.settle();
        m_queue.settle();
    }
    Q_EMIT statusChanged();
    Q_EMIT progressChanged();
}

void SyncController::finishSync(int gen, std::exception_ptr error)
{
    if (gen != generation())
        return;
    SyncStatus status;
    if (error) {
        status = SyncStatus::error(error);
        if (errorIs<LoginRefused>(error)) {
            m_session.setPasswordRefused(true);
            m_session.flush();
        }
    } else if (m_queue.extractFatalError()) {
        status = SyncStatus::error(*m_queue.extractFatalError());
    } else if (m_queue.extractFailures() > 0) {
        const std::exception_ptr &last = m_queue.lastExtractError();
        status =
            SyncStatus::error(QStringLiteral("%1 extraction(s) failed (will retry next sync). %2 tasks so far. (%3)")
                                  .arg(m_queue.extractFailures())
                                  .arg(m_lists.tasks().size())
                                  .arg(last ? errorText(last) : QStringLiteral("null")));
    } else {
        status = SyncStatus::done(
            QStringLiteral("%1 tasks from %2 emails.").arg(m_lists.tasks().size()).arg(m_lists.emails().size()));
    }
    setBusy(false, std::move(status));
}

void SyncController::showOutcome(SyncStatus status)
{
    if (busy() || m_inFlightSync) {
        m_status = std::move(status);
        Q_EMIT statusChanged();
    } else {
        setBusy(false, std::move(status));
    }
}

void SyncController::reportEscapedError(const std::exception_ptr &error)
{
    logLine(QStringLiteral("[state] operation failed: ") + errorText(error));
    // A running sync still owns `busy` and writes its own final line later.
    if (m_inFlightSync) {
        m_status = SyncStatus::error(error);
        Q_EMIT statusChanged();
    } else {
        setBusy(false, SyncStatus::error(error));
    }
}

SyncStatus SyncController::syncingStatus() const
{
    return SyncStatus::progress(QStringLiteral("Syncing ") + m_lists.selectedLabelName() + QStringLiteral("\u2026"));
}

QCoro::Task<bool> SyncController::fetchAndExtract(SyncRun run)
{
    m_queue.setFetchStreamOpen(true);
    QCoro::Task<bool> worker = m_queue.run(run);
    const QString labelId = m_lists.selectedLabelId();
    m_fetch.begin();
    setBusy(true, syncingStatus());
    // The stream flag is the current run's: an overtaken run leaves it to that one.
    try {
        co_await m_fetch.run(run, labelId, m_syncWindowDays);
    } catch (...) {
        if (!run.stale())
            m_queue.setFetchStreamOpen(false);
        throw;
    }
    if (!run.stale())
        m_queue.setFetchStreamOpen(false);
    co_return co_await worker;
}

QCoro::Task<std::optional<QList<Task>>> SyncController::liveUpdate(std::shared_ptr<EmailSource> source, quint64 session)
{
    // A sync the user starts from here on fetches what this one would: this one is then moot, as
    // it is once the account it was asked for has gone.
    const SyncRun asked{.gen = generation(),
                        .session = session,
                        .account = nullptr,
                        .source = nullptr,
                        .clock = m_context.sharedClock()};
    const auto moot = [&] { return asked.stale() || !m_session.account() || m_closed; };
    // What is new is what the account did not have: its tasks of every label, read from the file
    // (the lists hold only the selected label's e-mails) once nothing else runs.
    QSet<qint64> known;
    for (bool settled = false; !settled;) {
        while (!moot() && (m_inFlightSync || busy())) {
            if (const std::shared_ptr<Latch> previous = m_inFlightSync)
                co_await previous->wait();
            else
                co_await qCoro(this, &SyncController::statusChanged);
        }
        if (moot())
            co_return std::nullopt;
        QCoro::Task<QList<Task>> before = m_context.db().tasks(m_session.accountLabel());
        const QList<Task> tasks = co_await before;
        known.clear();
        for (const Task &task : tasks)
            known.insert(task.id.value_or(-1));
        if (moot())
            co_return std::nullopt;
        settled = !m_inFlightSync && !busy();
    }
    const SyncStatus shown = m_status;
    SyncRun run = captureRun(nextGeneration());
    run.source = std::move(source);
    auto fetch = [this, run]() -> QCoro::Task<> { co_await fetchAndExtract(run); };
    QCoro::Task<Ended> inFlight = runInFlight(fetch);
    const std::exception_ptr error = (co_await inFlight).error;
    if (error) {
        // The line stays what the last sync said: a live failure is retried, not shown but as
        // the account being offline.
        if (run.gen == generation())
            setBusy(false, shown);
        setOffline(true);
        std::rethrow_exception(error);
    }
    if (run.stale())
        co_return std::nullopt;
    finishSync(run.gen);
    Q_EMIT syncSucceeded();
    QList<Task> found;
    for (const Task &task : m_lists.tasks()) {
        if (task.isTask && task.id && !known.contains(*task.id))
            found.append(task);
    }
    co_return found;
}

void SyncController::startResync()
{
    m_context.launch(this, [this] { return resync(); });
}

void SyncController::startSetSyncWindow(int days)
{
    if (!isSyncWindow(days))
        return;
    m_context.launch(this, [this, days] { return setSyncWindow(days); });
}

void SyncController::startSelectLabel(const QString &id)
{
    m_context.launch(this, [this, id] { return selectLabel(id); });
}

} // namespace morvell
