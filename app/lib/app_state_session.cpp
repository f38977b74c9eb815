#include "app_state.h"

#include "core/errors.h"
#include "platform/backends_io.h"
#include "platform/services.h"

#include <algorithm>

namespace morvell {

QCoro::Task<> AppState::restoreSession(SettingsStore &store)
{
    const std::optional<QString> providerText = store.readText(kAcctProviderKey);
    const std::optional<QString> email = store.readText(kAcctEmailKey);
    if (!providerText || !email)
        co_return;

    // The stored lists are read on the database worker while the secure store answers (a
    // Secret Service round trip that costs as much as the reads): both hold the first frame.
    const MailProvider provider = providerFromName(*providerText).value_or(MailProvider::gmailApi);
    const QString key = Account(provider, *email).label();
    QCoro::Task<QList<EmailMessage>> emails = m_db->emails(key, m_selectedLabelId);
    QCoro::Task<QList<Task>> tasks = m_db->tasks(key);

    // A secure store that cannot be read means there is no session to restore.
    std::optional<QString> token;
    try {
        token = co_await secureStore().read(kRefreshTokenKey);
    } catch (const std::exception &) {
        token.reset();
    }
    if (!token || token->isEmpty()) {
        // Nothing is restored, so nothing depends on the reads that were started.
        try {
            co_await emails;
            co_await tasks;
        } catch (const std::exception &) {
        }
        co_return;
    }

    setAccount(std::make_shared<Account>(provider, *email, QString(), false, *token));
    m_source = createSource(m_account);
    m_emails = co_await emails;
    m_emailsLoaded = true;
    m_tasks = co_await tasks;
    notify(EmailsChange | TasksChange | ProgressChange);

    // Reconnect silently in the background: a dead token or no network leaves the stored data
    // on screen and `connected` false, and says nothing.
    auto silent = [this]() -> QCoro::Task<> {
        try {
            co_await ensureConnected(false);
        } catch (...) {
        }
    };
    launch(std::move(silent));
    const bool pending =
        std::any_of(m_emails.cbegin(), m_emails.cend(), [](const EmailMessage &e) { return !e.extracted; });
    if (pending)
        launch([this]() -> QCoro::Task<> { co_await extractPending(); });
}

QCoro::Task<> AppState::persistSession()
{
    if (!m_account || m_account->isSample || isImapProvider(m_account->provider))
        co_return;
    // Taken now: the account may be replaced while the secure store is written.
    const std::shared_ptr<Account> account = m_account;
    SettingsStore &store = settingsStore();
    store.setValue(kAcctProviderKey, providerName(account->provider));
    store.setValue(kAcctEmailKey, account->email);
    if (account->refreshToken.isEmpty())
        co_return;
    try {
        co_await secureStore().write(kRefreshTokenKey, account->refreshToken);
    } catch (...) {
        // A secure store that cannot be written keeps nothing; the next sign-in asks again.
    }
}

QCoro::Task<> AppState::clearSession()
{
    SettingsStore &store = settingsStore();
    store.remove(kAcctProviderKey);
    store.remove(kAcctEmailKey);
    try {
        co_await secureStore().remove(kRefreshTokenKey);
    } catch (...) {
    }
}

QCoro::Task<> AppState::disconnect()
{
    // Moving the session on first stops every running fetch and extraction of this account from
    // storing anything once the wipe below has been requested.
    ++m_session;
    if (m_account) {
        auto wipe = [db = m_db, key = m_account->label()] { return db->wipe(key); };
        co_await dbWrite(wipe);
    }
    co_await clearSession();
    m_account.reset();
    m_source.reset();
    m_connected = false;
    m_labels.clear();
    m_emails.clear();
    m_emailsLoaded = false;
    m_tasks.clear();
    m_status.reset();
    notify(AccountChange | StatusChange | LabelsChange | SelectedLabelChange | EmailsChange | TasksChange |
           ProgressChange);
}

} // namespace morvell
