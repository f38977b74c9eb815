/*
 * Holds the current account, its mail source and status flags, and the session counter in the
 * shared clock that marks which account work belongs to. Setters mark a change rather than signal
 * it; flush sends one accountChanged for all of them. capture snapshots the session into a
 * SyncRun, and connectSource compares it after each wait. stored, restore, persist and clear move
 * the account through the settings and secure stores; disconnect wipes its rows before forgetting
 * it.
 */
#include "account_session.h"

#include "email/email_source.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "state/backends.h"
#include "state/settings_keys.h"

#include <QScopeGuard>

namespace morvell {

AccountSession::AccountSession(StateContext &context, QObject *parent) : QObject(parent), m_context(context)
{
}

QString AccountSession::accountProvider() const
{
    return m_account ? providerName(m_account->provider) : QString();
}

void AccountSession::setAccount(std::shared_ptr<Account> account)
{
    // Only the same pointer is a no-op; any other Account, even one with the same email, clears
    // the refusal and moves the session on, so work captured earlier drops its results.
    if (account == m_account)
        return;
    m_account = std::move(account);
    m_passwordRefused = false;
    ++m_context.clock().session;
    m_unsent = true;
}

void AccountSession::setConnected(bool connected)
{
    m_connected = connected;
    m_unsent = true;
}

void AccountSession::setPasswordRefused(bool refused)
{
    if (refused == m_passwordRefused)
        return;
    m_passwordRefused = refused;
    m_unsent = true;
}

void AccountSession::setRestoring(bool restoring)
{
    if (restoring == m_restoring)
        return;
    m_restoring = restoring;
    m_unsent = true;
}

void AccountSession::flush(bool force)
{
    // exchange clears the mark in every case, so a forced flush also leaves nothing pending.
    if (std::exchange(m_unsent, false) || force)
        Q_EMIT accountChanged();
}

SyncRun AccountSession::capture(int gen) const
{
    return {
        .gen = gen, .session = session(), .account = m_account, .source = m_source, .clock = m_context.sharedClock()};
}

std::optional<Account> AccountSession::stored(SettingsStore &store)
{
    const std::optional<QString> providerText = store.readText(keys::kAcctProvider);
    const std::optional<QString> email = store.readText(keys::kAcctEmail);
    if (!providerText || !email)
        return std::nullopt;
    // A provider name that no longer parses falls back to gmailApi instead of dropping the
    // account; a stored value that is not text throws from readText.
    return Account(providerFromName(*providerText).value_or(MailProvider::gmailApi), *email);
}

QCoro::Task<bool> AccountSession::restore(Account stored)
{
    // A secure store that cannot be read means there is no session to restore.
    std::optional<QString> token;
    try {
        token = co_await secureStore().read(keys::kRefreshToken);
    } catch (const std::exception &) {
        token.reset();
    }
    if (!token || token->isEmpty())
        co_return false;
    // The stored provider and email are kept and the token handed over; setAccount moves the
    // session on before a new source is created for it.
    setAccount(std::make_shared<Account>(stored.provider, stored.email, QString(), false, *token));
    m_source = createSource(m_account);
    co_return true;
}

QCoro::Task<> AccountSession::persist()
{
    // Sample and IMAP accounts are never written, and nothing is saved while a disconnect wipes,
    // so a wiped account cannot return at the next start.
    if (!m_account || m_account->isSample || isImapProvider(m_account->provider) || m_leaving)
        co_return;
    // Taken now: the account may be replaced while the secure store is written.
    const std::shared_ptr<Account> account = m_account;
    SettingsStore &store = settingsStore();
    store.setValue(keys::kAcctProvider, providerName(account->provider));
    store.setValue(keys::kAcctEmail, account->email);
    if (account->refreshToken.isEmpty())
        co_return;
    try {
        co_await secureStore().write(keys::kRefreshToken, account->refreshToken);
    } catch (...) {
        // A secure store that cannot be written keeps nothing; the next sign-in asks again.
    }
}

QCoro::Task<> AccountSession::clear()
{
    SettingsStore &store = settingsStore();
    store.remove(keys::kAcctProvider);
    store.remove(keys::kAcctEmail);
    // Secure store failures are swallowed: the settings keys are gone even when the token stays.
    try {
        co_await secureStore().remove(keys::kRefreshToken);
    } catch (...) {
    }
}

QCoro::Task<std::optional<QList<MailLabel>>> AccountSession::connectSource(SyncRun run, bool interactive)
{
    co_await run.source->connect(interactive);
    // A session that moved on during the wait means these results belong to an earlier account, so
    // they are dropped.
    if (run.session != session())
        co_return std::nullopt;
    setAccount(run.source->account());
    QList<MailLabel> labels = co_await run.source->labels();
    if (run.session != session())
        co_return std::nullopt;
    co_return labels;
}

QCoro::Task<> AccountSession::disconnect()
{
    // Moving the session on first stops every running fetch and extraction of this account from
    // storing anything once the wipe below has been requested.
    ++m_context.clock().session;
    m_leaving = true;
    const auto left = qScopeGuard([this] { m_leaving = false; });
    if (m_account) {
        // The lambda holds its own database pointer and a copy of the label, so the wipe does not
        // depend on the account still being held when the chain reaches it.
        auto wipe = [db = m_context.sharedDb(), key = m_account->label()] { return db->wipe(key); };
        co_await m_context.dbWrite(wipe);
    }
    co_await clear();
    m_account.reset();
    m_source.reset();
    m_connected = false;
    m_unsent = true;
}

void AccountSession::connectOAuth(const QString &provider)
{
    const std::optional<MailProvider> p = providerFromName(provider);
    // Unknown names and IMAP providers are ignored; IMAP goes through connectImap.
    if (!p || isImapProvider(*p))
        return;
    Q_EMIT connectRequested(std::make_shared<Account>(*p));
}

void AccountSession::reenterPassword(const QString &password)
{
    if (!m_account || m_account->isSample || !isImapProvider(m_account->provider) || password.isEmpty())
        return;
    Q_EMIT connectRequested(std::make_shared<Account>(m_account->provider, m_account->email, password));
}

void AccountSession::connectImap(const QString &provider, const QString &email, const QString &password)
{
    const std::optional<MailProvider> p = providerFromName(provider);
    if (!p || !isImapProvider(*p))
        return;
    Q_EMIT connectRequested(std::make_shared<Account>(*p, email.trimmed(), password));
}

} // namespace morvell
