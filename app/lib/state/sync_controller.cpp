#include "sync_controller.h"

#include "core/errors.h"
#include "core/log.h"
#include "email/email_source.h"
#include "email/imap/imap_server.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "state/backends.h"
#include "state/settings_keys.h"

#include <algorithm>

namespace morvell {

SyncController::SyncController(StateContext &context, AccountSession &session, MailLists &lists, ExtractionQueue &queue,
                               QObject *parent)
    : QObject(parent), m_context(context), m_session(session), m_lists(lists), m_queue(queue),
      m_syncWindowDays(keys::kDefaultSyncWindowDays)
{
    connect(&session, &AccountSession::connectRequested, this, [this](std::shared_ptr<Account> account) {
        m_context.launch(this, [this, account] { return connectAndSync(account); });
    });
    connect(&session, &AccountSession::disconnectRequested, this,
            [this] { m_context.launch(this, [this] { return disconnect(); }); });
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
        // Nothing is restored, so nothing depends on the reads that were started.
        try {
            co_await emails;
            co_await tasks;
        } catch (const std::exception &) {
        }
        co_return;
    }
    m_lists.setAccount(m_session.account());
    QList<EmailMessage> listed = co_await emails;
    QList<Task> listedTasks = co_await tasks;
    m_session.flush();
    co_await m_lists.showStored(std::move(listed), std::move(listedTasks));

    // Reconnect silently in the background: a dead token or no network leaves the stored data
    // on screen and `connected` false, and says nothing.
    auto silent = [this]() -> QCoro::Task<> {
        try {
            co_await ensureConnected(false);
        } catch (...) {
        }
    };
    m_context.launch(this, std::move(silent));
    const QList<EmailMessage> &shown = m_lists.emails();
    if (std::any_of(shown.cbegin(), shown.cend(), [](const EmailMessage &e) { return !e.extracted; }))
        m_context.launch(this, [this]() -> QCoro::Task<> { co_await extractPending(); });
}

QCoro::Task<> SyncController::connectAndSync(std::shared_ptr<Account> account)
{
    if (m_busy)
        co_return;
    const int gen = nextGeneration();
    const MailProvider provider = account->provider;
    setBusy(true, isImapProvider(provider)
                      ? QStringLiteral("Connecting to ") + imapServer(provider).host + QStringLiteral("\u2026")
                      : QStringLiteral("Opening sign-in\u2026"));
    adoptAccount(account);
    m_session.setSource(createSource(account));
    m_session.flush(true);
    const SyncRun run = captureRun(gen);
    co_await runSyncBody(run, connectBody(run));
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

QCoro::Task<> SyncController::runSyncBody(SyncRun run, QCoro::Task<> body)
{
    auto inFlight = std::make_shared<Latch>();
    m_inFlightSync = inFlight;
    std::exception_ptr error;
    try {
        co_await body;
    } catch (...) {
        error = std::current_exception();
    }
    inFlight->finish();
    // An overtaken run's failure says nothing of the connection the current one uses.
    if (error && m_session.isCurrent(run)) {
        m_session.setConnected(false);
        m_session.flush();
    }
    if (m_inFlightSync == inFlight)
        m_inFlightSync.reset();
    finishSync(run.gen, error);
    if (!error && m_session.isCurrent(run))
        Q_EMIT syncSucceeded();
}

QCoro::Task<> SyncController::resync()
{
    const std::shared_ptr<Account> account = m_session.account();
    // A sync in flight (maybe waiting for a sign-in in the browser) refuses a second one.
    if (!account || m_busy || m_inFlightSync)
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
    setBusy(true, QStringLiteral("Syncing ") + m_lists.selectedLabelName() + QStringLiteral("\u2026"));
    const SyncRun run = captureRun(gen);
    co_await runSyncBody(run, fetchBody(run));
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
    const int gen = nextGeneration();
    m_lists.selectLabel(id);
    if (!m_session.source())
        co_return;
    if (const std::shared_ptr<Latch> previous = m_inFlightSync)
        co_await previous->wait();
    if (gen != generation())
        co_return;

    const SyncRun run = captureRun(gen);
    auto inFlight = std::make_shared<Latch>();
    m_inFlightSync = inFlight;
    std::exception_ptr error;
    try {
        co_await fetchBody(run);
    } catch (...) {
        error = std::current_exception();
    }
    inFlight->finish();
    std::exception_ptr reloadError;
    if (error) {
        m_session.setConnected(false);
        m_session.flush();
        try {
            co_await m_lists.reload();
        } catch (...) {
            reloadError = std::current_exception();
        }
    }
    if (m_inFlightSync == inFlight)
        m_inFlightSync.reset();
    if (reloadError)
        std::rethrow_exception(reloadError);
    finishSync(gen, error);
    if (!error && gen == generation())
        Q_EMIT syncSucceeded();
}

QCoro::Task<> SyncController::ensureConnected(bool interactive)
{
    const std::shared_ptr<Account> &account = m_session.account();
    if (!account || account->isSample || !m_session.source() || m_session.connected())
        co_return;
    std::optional<QList<MailLabel>> labels = co_await m_session.connectSource(captureRun(generation()), interactive);
    if (!labels)
        co_return;
    takeLabels(std::move(*labels));
    m_session.setConnected(true);
    co_await m_session.persist();
    m_session.flush(true);
}

QCoro::Task<bool> SyncController::extractPending()
{
    if (!m_session.account())
        co_return true;
    const int gen = generation();
    m_queue.setFetchStreamOpen(false);
    setBusy(true, QStringLiteral("Extracting\u2026"));
    const bool result = co_await m_queue.run(captureRun(gen));
    finishSync(gen);
    co_return result;
}

QCoro::Task<> SyncController::disconnect()
{
    Q_EMIT disconnecting();
    co_await m_session.disconnect();
    m_status.reset();
    m_session.flush(true);
    Q_EMIT statusChanged();
    m_lists.clear();
}

void SyncController::setBusy(bool busy, std::optional<QString> text)
{
    m_busy = busy;
    m_status = std::move(text);
    if (!busy) {
        m_fetching = false;
        m_queue.settle();
    }
    Q_EMIT statusChanged();
    Q_EMIT progressChanged();
}

void SyncController::finishSync(int gen, std::exception_ptr error)
{
    if (gen != generation())
        return;
    QString text;
    if (error) {
        text = QStringLiteral("Error: ") + errorText(error);
    } else if (m_queue.extractFatalError()) {
        text = QStringLiteral("Error: ") + *m_queue.extractFatalError();
    } else if (m_queue.extractFailures() > 0) {
        const std::exception_ptr &last = m_queue.lastExtractError();
        text = QStringLiteral("Error: %1 extraction(s) failed (will retry next sync). %2 tasks so far. (%3)")
                   .arg(m_queue.extractFailures())
                   .arg(m_lists.tasks().size())
                   .arg(last ? errorText(last) : QStringLiteral("null"));
    } else {
        text = QStringLiteral("%1 tasks from %2 emails.").arg(m_lists.tasks().size()).arg(m_lists.emails().size());
    }
    setBusy(false, text);
}

void SyncController::showOutcome(const QString &text)
{
    if (m_busy || m_inFlightSync) {
        m_status = text;
        Q_EMIT statusChanged();
    } else {
        setBusy(false, text);
    }
}

void SyncController::reportEscapedError(const std::exception_ptr &error)
{
    logLine(QStringLiteral("[state] operation failed: ") + errorText(error));
    const QString text = QStringLiteral("Error: ") + errorText(error);
    // A running sync still owns `busy` and writes its own final line later.
    if (m_inFlightSync) {
        m_status = text;
        Q_EMIT statusChanged();
    } else {
        setBusy(false, text);
    }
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
