#include "app_state.h"

#include "core/errors.h"
#include "email/email_source.h"
#include "email/imap_server.h"
#include "platform/backends_io.h"
#include "platform/services.h"

#include <QCoro/QCoroAsyncGenerator>

namespace morvell {

// Ordering of a sync, without locks:
// - every sync takes a new generation (label change, connect, OAuth resync) and captures it with
//   the account session in a SyncRun; each loop stops at its next check once either moved on;
// - the connect-and-fetch body is the in-flight sync, which a label change waits for;
// - every write goes through the write chain, so a disconnect's wipe runs after every store that
//   was requested before it, and the moved session stops any store after it.

QCoro::Task<> AppState::connectAndSync(std::shared_ptr<Account> account)
{
    if (m_busy)
        co_return;
    const int gen = ++m_generation;
    const MailProvider provider = account->provider;
    setBusy(true, isImapProvider(provider)
                      ? QStringLiteral("Connecting to ") + imapServer(provider).host + QStringLiteral("\u2026")
                      : QStringLiteral("Opening sign-in\u2026"));
    setAccount(account);
    m_source = createSource(account);
    notify(AccountChange);
    const SyncRun run = captureRun(gen);
    co_await runSyncBody(run, connectBody(run));
}

QCoro::Task<> AppState::connectBody(SyncRun run)
{
    co_await run.source->connect();
    if (run.session != m_session)
        co_return;
    setAccount(run.source->account());
    QList<MailLabel> labels = co_await run.source->labels();
    if (run.session != m_session)
        co_return;
    setLabels(std::move(labels));
    m_connected = true;
    notify(AccountChange);
    co_await persistSession();
    co_await fetchAndExtract(run);
    if (isImapProvider(run.account->provider))
        co_await run.source->disconnect();
    if (run.session == m_session)
        co_await persistSession();
}

QCoro::Task<> AppState::fetchBody(SyncRun run)
{
    co_await ensureConnected();
    co_await fetchAndExtract(run);
    if (run.session == m_session)
        co_await persistSession();
}

QCoro::Task<> AppState::runSyncBody(SyncRun run, QCoro::Task<> body)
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
    if (error) {
        m_connected = false;
        notify(AccountChange);
    }
    if (m_inFlightSync == inFlight)
        m_inFlightSync.reset();
    finishSync(run.gen, error);
}

QCoro::Task<> AppState::resync()
{
    if (!m_account || m_busy)
        co_return;
    if (m_account->isSample) {
        co_await extractPending();
        co_return;
    }
    if (isImapProvider(m_account->provider) || !m_source) {
        co_await connectAndSync(m_account);
        co_return;
    }
    const int gen = ++m_generation;
    const SyncRun run = captureRun(gen);
    co_await runSyncBody(run, fetchBody(run));
}

QCoro::Task<> AppState::setSyncWindow(int days)
{
    m_syncWindowDays = days;
    settingsStore().setValue(kSyncWindowDaysKey, days);
    notify(SyncWindowChange);
    co_await resync();
}

QCoro::Task<> AppState::selectLabel(QString id)
{
    const int gen = ++m_generation;
    m_selectedLabelId = id;
    m_emails.clear();
    m_emailsLoaded = false;
    notify(SelectedLabelChange | EmailsChange | ProgressChange);
    if (!m_source)
        co_return;
    if (const std::shared_ptr<Latch> previous = m_inFlightSync)
        co_await previous->wait();
    if (gen != m_generation)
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
        m_connected = false;
        notify(AccountChange);
        try {
            co_await reload();
        } catch (...) {
            reloadError = std::current_exception();
        }
    }
    if (m_inFlightSync == inFlight)
        m_inFlightSync.reset();
    if (reloadError)
        std::rethrow_exception(reloadError);
    finishSync(gen, error);
}

QCoro::Task<> AppState::ensureConnected(bool interactive)
{
    if (!m_account || m_account->isSample || !m_source || m_connected)
        co_return;
    const quint64 session = m_session;
    const std::shared_ptr<EmailSource> source = m_source;
    co_await source->connect(interactive);
    if (session != m_session)
        co_return;
    setAccount(source->account());
    QList<MailLabel> labels = co_await source->labels();
    if (session != m_session)
        co_return;
    setLabels(std::move(labels));
    m_connected = true;
    co_await persistSession();
    notify(AccountChange);
}

QCoro::Task<bool> AppState::fetchAndExtract(SyncRun run)
{
    m_fetchStreamOpen = true;
    QCoro::Task<bool> worker = extractWorker(run.gen);
    try {
        co_await fetchCurrentLabel(run);
    } catch (...) {
        m_fetchStreamOpen = false;
        throw;
    }
    m_fetchStreamOpen = false;
    co_return co_await worker;
}

QCoro::Task<> AppState::fetchCurrentLabel(SyncRun run)
{
    const QString labelId = m_selectedLabelId;
    const int windowDays = m_syncWindowDays;
    const QString labelName = selectedLabelName();
    m_fetching = true;
    m_fetchedCount = 0;
    m_fetchTotal.reset();
    setBusy(true, QStringLiteral("Syncing ") + labelName + QStringLiteral("\u2026"));

    const QPointer<AppState> self(this);
    auto onTotal = [self, run](int total) {
        if (!self || !self->isCurrent(run))
            return;
        self->m_fetchTotal = total;
        self->notify(ProgressChange);
    };
    // What is stored already, read once: those messages are not fetched again.
    StoredMessages stored = co_await m_db->storedMessages(run.account->label(), labelId);
    // An emptied list (after a label change, or at a fresh start) is read while the server
    // answers and shown with the first message. The read is queued on the database before that
    // message's store, so the store's own row is then added to it like any other.
    std::optional<QCoro::Task<QList<EmailMessage>>> storedList;
    if (!m_emailsLoaded)
        storedList.emplace(m_db->emails(run.account->label(), labelId));
    const bool hadIds = !stored.ids.isEmpty();
    const std::optional<qint64> recordedValidity = stored.uidValidity;
    auto announcedValidity = std::make_shared<std::optional<qint64>>();
    stored.onUidValidity = [announcedValidity](qint64 validity) { *announcedValidity = validity; };
    bool validityChecked = false;
    bool replaceOther = false;
    {
        // Leaving this scope drops the generator, which cancels the source before its next request.
        QCoro::AsyncGenerator<EmailMessage> stream =
            run.source->fetchRecent(labelId, windowDays, onTotal, std::move(stored));
        auto it = co_await stream.begin();
        while (true) {
            if (!isCurrent(run))
                break;
            if (!validityChecked && *announcedValidity) {
                validityChecked = true;
                replaceOther = co_await recordUidValidity(run, labelId, recordedValidity, **announcedValidity, hadIds);
                continue;
            }
            if (it == stream.end())
                break;
            const EmailMessage message = *it;
            if (!m_emailsLoaded && storedList) {
                // After a label change the stored rows come back into the list with the first.
                QCoro::Task<QList<EmailMessage>> read = std::move(*storedList);
                storedList.reset();
                QList<EmailMessage> emails = co_await read;
                if (!isCurrent(run))
                    break;
                co_await showStoredList(std::move(emails));
            }
            if (message.alreadyStored) {
                ++m_fetchedCount;
                if (!m_emailsLoaded)
                    co_await reloadEmail(message.id);
                else
                    notify(ProgressChange);
            } else {
                auto upsert = [db = m_db, message, replaceOther] { return db->upsertEmail(message, replaceOther); };
                co_await dbWrite(upsert);
                ++m_fetchedCount;
                co_await reloadEmail(message.id);
                // A replaced row took its task with it.
                if (replaceOther)
                    co_await reloadTaskFor(message.id);
            }
            co_await ++it;
        }
    }
    m_fetching = false;
    notify(ProgressChange);
}

QCoro::Task<bool> AppState::recordUidValidity(SyncRun run, QString mailbox, std::optional<qint64> recorded,
                                              qint64 current, bool hadIds)
{
    if (recorded == current)
        co_return false;
    // Another UIDVALIDITY: the stored ids name other messages now, so their rows (and tasks) go
    // before the mailbox is stored again.
    const bool drop = recorded.has_value();
    auto write = [db = m_db, account = run.account->label(), mailbox, current, drop] {
        return db->setUidValidity(account, mailbox, current, drop);
    };
    co_await dbWrite(write);
    if (drop && isCurrent(run))
        co_await reload();
    // None recorded: rows stored before may be other messages under the same ids; each one that
    // comes again replaces a row that differs.
    co_return !drop && hadIds;
}

void AppState::connectOAuth(const QString &provider)
{
    const std::optional<MailProvider> p = providerFromName(provider);
    if (!p || isImapProvider(*p))
        return;
    auto op = [this, account = std::make_shared<Account>(*p)] { return connectAndSync(account); };
    launch(std::move(op));
}

void AppState::connectImap(const QString &provider, const QString &email, const QString &password)
{
    const std::optional<MailProvider> p = providerFromName(provider);
    if (!p || !isImapProvider(*p))
        return;
    auto op = [this, account = std::make_shared<Account>(*p, email.trimmed(), password)] {
        return connectAndSync(account);
    };
    launch(std::move(op));
}

void AppState::startResync()
{
    launch([this] { return resync(); });
}

void AppState::startSetSyncWindow(int days)
{
    if (days != 30 && days != 90 && days != 180)
        return;
    launch([this, days] { return setSyncWindow(days); });
}

void AppState::startSelectLabel(const QString &id)
{
    launch([this, id] { return selectLabel(id); });
}

void AppState::startDisconnect()
{
    launch([this] { return disconnect(); });
}

} // namespace morvell
