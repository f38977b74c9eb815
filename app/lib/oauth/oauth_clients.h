#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace morvell {

// The OAuth client of one provider: its id and, for Google's desktop clients, the secret that
// goes with it (not a secret in the security sense for an installed app, but kept out of the
// logs and the settings file all the same).
struct OAuthClientIds {
    QString id;
    QString secret;
};

enum class OAuthClientKind { gmail, outlook };

// The client to sign in with: the build's own when it has a usable one, else the user's.
OAuthClientIds effectiveClient(const OAuthClientIds &builtIn, const OAuthClientIds &user);

// The clients the user entered in the settings, for a build without its own: the ids in the
// settings store, the secret in the secure store. Read once at start, kept in memory.
OAuthClientIds userOAuthClient(OAuthClientKind kind);
QCoro::Task<> loadUserOAuthClients();
// Stores the user's client of `kind` (an empty id removes it). A secure store that cannot keep
// the secret leaves it in memory for this session only: false then.
QCoro::Task<bool> saveUserOAuthClient(OAuthClientKind kind, QString id, QString secret);

// Announces a change of the user's clients (a load or a save).
class UserOAuthClientsNotifier : public QObject {
    Q_OBJECT
public:
    static UserOAuthClientsNotifier &instance();
Q_SIGNALS:
    void changed();
};

} // namespace morvell
