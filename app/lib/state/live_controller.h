#pragma once

#include "models/task.h"
#include "state/account_session.h"
#include "state/mail_lists.h"
#include "state/state_context.h"
#include "state/sync_controller.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

namespace morvell {

class ImapSource;
class SettingsStore;

// Brings new mail in while the window is open, without a press on Sync. IMAP: after a sync, a
// connection of its own idles on the inbox and every announcement runs the resync path; a
// dropped connection comes back after a jittered pause and resyncs once. Gmail and Outlook: a
// timer resync, and one when the network returns or the machine wakes. Every update is a sync of
// the controller below (it waits for a user's sync, and a user's sync makes it moot), so the
// lists take the new rows in place. Tasks found in live mail are announced on the desktop.
class LiveController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY freshnessChanged)
    // "updated 2 min ago", "offline, retrying", or empty before the first sync.
    Q_PROPERTY(QString freshness READ freshness NOTIFY freshnessChanged)
    Q_PROPERTY(int pollMinutes READ pollMinutes NOTIFY settingsChanged)
    Q_PROPERTY(bool notifications READ notifications NOTIFY settingsChanged)
    Q_PROPERTY(bool notificationText READ notificationText NOTIFY settingsChanged)

public:
    LiveController(StateContext &context, AccountSession &session, MailLists &lists, SyncController &sync,
                   QObject *parent = nullptr);
    ~LiveController() override;

    void restoreSettings(SettingsStore &store);
    // Live work runs only while active (the window is open, or `watch` runs).
    void setActive(bool active);
    bool active() const { return m_active; }
    // Ends everything live and waits until the IMAP connection has logged out.
    QCoro::Task<> stop();

    // One timer resync of a Gmail or Outlook account, as the timer runs it.
    QCoro::Task<> pollNow();
    // The network came back / the machine woke: a resync for REST accounts, a new connection for IMAP.
    void networkReturned();
    void resumed();

    bool reconnecting() const { return m_reconnecting; }
    QString freshness() const;
    // The account line's text for a list brought up to date at `updated`, seen at `now`.
    static QString freshnessText(const QDateTime &updated, const QDateTime &now);
    const std::optional<QDateTime> &updatedAt() const { return m_updatedAt; }
    int pollMinutes() const { return m_pollMinutes; }
    bool notifications() const { return m_notify; }
    // Off: a notification says how many new tasks there are and nothing of what they say.
    bool notificationText() const { return m_notifyText; }
    // Why live updates stopped on their own (a refused sign-in); none while they run or retry.
    const std::optional<SyncStatus> &failure() const { return m_failure; }
    // Whether an IMAP connection of the live loop is open and waiting for news.
    bool idling() const { return m_idling; }

    Q_INVOKABLE void startSetPollMinutes(int minutes);
    Q_INVOKABLE void startSetNotifications(bool on);
    Q_INVOKABLE void startSetNotificationText(bool on);

    static constexpr int kDefaultPollMinutes = 15;

Q_SIGNALS:
    void freshnessChanged();
    void settingsChanged();
    // "Open" on a notification: the window comes forward with this task's detail.
    void taskOpenRequested(const QString &emailId);
    // A live update has stored its mail and extracted it (tests and `watch` follow it).
    void updated();
    void idlingChanged();
    // Live updates stopped for a failure that trying again would not mend (see `failure`).
    void failed();

private Q_SLOTS:
    // login1's signal around a suspend; false: the machine has woken.
    void prepareForSleep(bool sleeping);

private:
    friend class StateTestAccess;
    struct Loop;

    void arm();
    void stopAll();
    // Follows the network's reachability and the system's suspend (once, at the first activation).
    void watchSystem();
    void setReconnecting(bool reconnecting);
    void setIdling(bool idling);
    void markUpdated();
    void schedulePoll();
    std::chrono::milliseconds pollInterval() const;
    QCoro::Task<> imapLoop(std::shared_ptr<Loop> loop);
    QCoro::Task<> update(std::shared_ptr<EmailSource> source, quint64 session);
    void announce(const QList<Task> &tasks);
    // Tells the lists of a changed setting and keeps it as "on" or "off".
    void saveSwitch(const QString &key, bool on);

    StateContext &m_context;
    AccountSession &m_session;
    MailLists &m_lists;
    SyncController &m_sync;
    bool m_active = false;
    bool m_watchingSystem = false;
    bool m_reconnecting = false;
    bool m_idling = false;
    int m_pollMinutes = kDefaultPollMinutes;
    bool m_notify = true;
    bool m_notifyText = true;
    std::optional<QDateTime> m_updatedAt;
    std::optional<SyncStatus> m_failure;
    std::shared_ptr<Loop> m_loop;
    QTimer m_pollTimer;
    QTimer m_freshnessTimer;
    const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace morvell
