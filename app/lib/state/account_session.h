#pragma once

#include "models/account.h"
#include "models/mail_label.h"
#include "state/state_context.h"
#include "state/sync_run.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

namespace morvell {

class EmailSource;
class SettingsStore;

// The connected mailbox: the account, its mail source, whether it is connected, and the session
// counter that moves on whenever the account is replaced or disconnected, so that work of an
// earlier account stores nothing more.
class AccountSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY accountChanged)
    Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY accountChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountChanged)
    Q_PROPERTY(QString accountProvider READ accountProvider NOTIFY accountChanged)
    Q_PROPERTY(bool isSample READ isSample NOTIFY accountChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY accountChanged)
    // The server refused the account's password: nothing tries it again until the user gives a new one.
    Q_PROPERTY(bool passwordRefused READ passwordRefused NOTIFY accountChanged)
    // An account the settings name is being restored at start: the home screen can be made
    // meanwhile, and the connect screen is not shown for it.
    Q_PROPERTY(bool restoring READ restoring NOTIFY accountChanged)

public:
    AccountSession(StateContext &context, QObject *parent = nullptr);

    const std::shared_ptr<Account> &account() const { return m_account; }
    const std::shared_ptr<EmailSource> &source() const { return m_source; }
    quint64 session() const { return m_context.clock().session; }
    bool hasAccount() const { return bool(m_account); }
    QString accountLabel() const { return m_account ? m_account->label() : QString(); }
    QString accountEmail() const { return m_account ? m_account->email : QString(); }
    QString accountProvider() const;
    bool isSample() const { return m_account && m_account->isSample; }
    bool connected() const { return m_connected; }
    bool passwordRefused() const { return m_passwordRefused; }
    bool restoring() const { return m_restoring; }

    // Replacing the account moves the session on; the screens hear of it with `flush`, together
    // with what comes with it.
    void setAccount(std::shared_ptr<Account> account);
    void setSource(std::shared_ptr<EmailSource> source) { m_source = std::move(source); }
    void setConnected(bool connected);
    void setPasswordRefused(bool refused);
    void setRestoring(bool restoring);
    // Emits `accountChanged` when something changed since the last time (or when `force`).
    void flush(bool force = false);

    // The run of generation `gen` over the account and source held now.
    SyncRun capture(int gen) const;

    // The account the settings name, without its token; none when they name none.
    static std::optional<Account> stored(SettingsStore &store);
    // Takes `stored` as the account when the secure store holds its token, with a new source.
    QCoro::Task<bool> restore(Account stored);
    QCoro::Task<> persist();
    QCoro::Task<> clear();
    // Connects the run's source; its labels, or none when the session moved on meanwhile.
    QCoro::Task<std::optional<QList<MailLabel>>> connectSource(SyncRun run, bool interactive = true);
    // Wipes the account's rows (after every earlier store) and forgets it.
    QCoro::Task<> disconnect();

    // For the screens: the sync controller runs these.
    Q_INVOKABLE void connectOAuth(const QString &provider);
    Q_INVOKABLE void connectImap(const QString &provider, const QString &email, const QString &password);
    // The same IMAP account again with a new app password.
    Q_INVOKABLE void reenterPassword(const QString &password);
    Q_INVOKABLE void startDisconnect() { Q_EMIT disconnectRequested(); }

Q_SIGNALS:
    void accountChanged();
    void connectRequested(std::shared_ptr<morvell::Account> account);
    void disconnectRequested();

private:
    StateContext &m_context;
    std::shared_ptr<Account> m_account;
    std::shared_ptr<EmailSource> m_source;
    bool m_connected = false;
    bool m_passwordRefused = false;
    bool m_restoring = false;
    bool m_unsent = false;
    // A disconnect is wiping the account: nothing may save it again.
    bool m_leaving = false;
};

} // namespace morvell
