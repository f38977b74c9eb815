/*
 * Exposes the OAuth client settings to QML, reading every flag and stored id afresh on each access
 * and forwarding the notifier's change signal as changed. save resolves the kind and the secret to
 * keep, then stores them in a coroutine that answers with saved or saveFailed.
 */
#include "provider_setup.h"

#include "oauth/oauth_clients.h"
#include "oauth/oauth_config.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace morvell {

ProviderSetup::ProviderSetup(QObject *parent) : QObject(parent)
{
    connect(&UserOAuthClientsNotifier::instance(), &UserOAuthClientsNotifier::changed, this, &ProviderSetup::changed);
}

bool ProviderSetup::gmailConfigured() const
{
    return morvell::gmailConfigured();
}

bool ProviderSetup::outlookConfigured() const
{
    return morvell::outlookConfigured();
}

bool ProviderSetup::gmailBuiltIn() const
{
    return kGmailConfigured;
}

bool ProviderSetup::outlookBuiltIn() const
{
    return kOutlookConfigured;
}

QString ProviderSetup::gmailClientId() const
{
    return userOAuthClient(OAuthClientKind::gmail).id;
}

bool ProviderSetup::gmailHasSecret() const
{
    return !userOAuthClient(OAuthClientKind::gmail).secret.isEmpty();
}

QString ProviderSetup::outlookClientId() const
{
    return userOAuthClient(OAuthClientKind::outlook).id;
}

void ProviderSetup::save(const QString &provider, const QString &clientId, const QString &secret)
{
    // Any provider name other than "outlook" selects the gmail client.
    const OAuthClientKind kind =
        provider == QLatin1String("outlook") ? OAuthClientKind::outlook : OAuthClientKind::gmail;
    // Re-entering the stored id with a blank secret keeps the stored secret; a different id or any
    // typed secret replaces it.
    const OAuthClientIds held = userOAuthClient(kind);
    // The secret field is left empty to keep the stored secret of the same client.
    const QString kept = secret.trimmed().isEmpty() && held.id == clientId.trimmed() ? held.secret : secret;
    // The object is passed as a QPointer because it may be gone by the time the store finishes;
    // the strings are copied into the coroutine.
    [](QPointer<ProviderSetup> self, OAuthClientKind kind, QString provider, QString id,
       QString secret) -> QCoro::Task<> {
        bool stored = false;
        try {
            stored = co_await saveUserOAuthClient(kind, id, secret);
        } catch (const std::exception &) {
            if (self)
                Q_EMIT self->saveFailed(provider);
            co_return;
        }
        if (self)
            Q_EMIT self->saved(provider, !stored);
    }(this, kind, provider, clientId, kept);
}

} // namespace morvell
