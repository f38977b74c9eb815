/*
 * Keeps the user's own OAuth client of each provider in process-wide storage. loadUserOAuthClients
 * fills it from the settings store (ids) and the secure store (the Gmail secret).
 * saveUserOAuthClient updates memory, settings and secure store, and userOAuthClient reads the
 * memory copy. Both load and save emit UserOAuthClientsNotifier::changed. effectiveClient chooses
 * between a built-in client and the user's.
 */
#include "oauth_clients.h"

#include "oauth_config.h"
#include "platform/services.h"

namespace morvell {

namespace {

const QString kGmailId = QStringLiteral("oauth_gmail_client_id");
const QString kGmailSecret = QStringLiteral("oauth_gmail_client_secret");
const QString kOutlookId = QStringLiteral("oauth_outlook_client_id");

// One static slot per kind; any kind other than gmail maps to the Outlook slot.
OAuthClientIds &held(OAuthClientKind kind)
{
    static OAuthClientIds gmail;
    static OAuthClientIds outlook;
    return kind == OAuthClientKind::gmail ? gmail : outlook;
}

const QString &idKey(OAuthClientKind kind)
{
    return kind == OAuthClientKind::gmail ? kGmailId : kOutlookId;
}

} // namespace

OAuthClientIds effectiveClient(const OAuthClientIds &builtIn, const OAuthClientIds &user)
{
    if (real(builtIn.id))
        return builtIn;
    // With neither id usable, the built-in id comes back without a secret, and real() still
    // rejects it, so the provider reads as unconfigured.
    return real(user.id) ? user : OAuthClientIds{builtIn.id, QString()};
}

OAuthClientIds userOAuthClient(OAuthClientKind kind)
{
    return held(kind);
}

QCoro::Task<> loadUserOAuthClients()
{
    SettingsStore &store = settingsStore();
    for (OAuthClientKind kind : {OAuthClientKind::gmail, OAuthClientKind::outlook}) {
        try {
            // Ids are trimmed; the secret starts empty and only Gmail's is read below.
            held(kind) = {store.readText(idKey(kind)).value_or(QString()).trimmed(), QString()};
        } catch (const std::exception &) {
            held(kind) = {}; // a value of another kind: as if none was entered
        }
    }
    // The secret is read only when a Gmail id exists.
    if (!held(OAuthClientKind::gmail).id.isEmpty()) {
        try {
            held(OAuthClientKind::gmail).secret = (co_await secureStore().read(kGmailSecret)).value_or(QString());
        } catch (const std::exception &) {
            // No secure store: the user enters the secret again when the provider asks for it.
        }
    }
    Q_EMIT UserOAuthClientsNotifier::instance().changed();
}

QCoro::Task<bool> saveUserOAuthClient(OAuthClientKind kind, QString id, QString secret)
{
    id = id.trimmed();
    // Only Gmail keeps a secret, and only with an id; an empty id clears both.
    secret = kind == OAuthClientKind::gmail && !id.isEmpty() ? secret.trimmed() : QString();
    SettingsStore &store = settingsStore();
    if (id.isEmpty())
        store.remove(idKey(kind));
    else
        store.setValue(idKey(kind), id);
    // Memory and the signal change before the secure-store write, so a failed write still leaves
    // the secret usable for this session.
    held(kind) = {id, secret};
    Q_EMIT UserOAuthClientsNotifier::instance().changed();
    if (kind != OAuthClientKind::gmail)
        co_return true;
    try {
        if (secret.isEmpty())
            co_await secureStore().remove(kGmailSecret);
        else
            co_await secureStore().write(kGmailSecret, secret);
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

UserOAuthClientsNotifier &UserOAuthClientsNotifier::instance()
{
    static UserOAuthClientsNotifier notifier;
    return notifier;
}

} // namespace morvell
