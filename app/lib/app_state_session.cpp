#include "app_state.h"

#include "core/errors.h"
#include "platform/backends_io.h"
#include "platform/services.h"

namespace morvell {

QCoro::Task<> AppState::restoreSession(SettingsStore &store)
{
    const std::optional<QString> providerText = store.readText(kAcctProviderKey);
    const std::optional<QString> email = store.readText(kAcctEmailKey);
    if (!providerText || !email)
        co_return;

    // A secure store that cannot be read means there is no session to restore.
    std::optional<QString> token;
    try {
        token = co_await secureStore().read(kRefreshTokenKey);
    } catch (const std::exception &) {
        token.reset();
    }
    if (!token || token->isEmpty())
        co_return;

    const MailProvider provider = providerFromName(*providerText).value_or(MailProvider::gmailApi);
    m_account = std::make_shared<Account>(provider, *email, QString(), false, *token);
    m_source = createSource(m_account);
    co_await reload();
}

} // namespace morvell
