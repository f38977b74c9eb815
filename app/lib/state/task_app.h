#pragma once

#include "calendar/caldav_sync.h"
#include "core/backoff.h"
#include "state/account_session.h"
#include "state/mail_lists.h"
#include "state/state_context.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvell {

class SettingsStore;

// The user's own task app over CalDAV: the account (its address and user name in the settings,
// the password in the secure store), setting it up from a server root or a task list's address,
// and the two-way passes. A pass runs a short pause after whatever may have changed the tasks, so
// a burst of changes makes one pass; one pass at a time, and a change during a pass makes one more
// after it. A server out of reach is tried again after a growing pause.
class TaskApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool configured READ configured NOTIFY accountChanged)
    Q_PROPERTY(QString serverUrl READ serverUrl NOTIFY accountChanged)
    Q_PROPERTY(QString user READ user NOTIFY accountChanged)
    Q_PROPERTY(QString collectionUrl READ collectionUrl NOTIFY accountChanged)
    // The setup: a test under way, the task lists it found to choose from, whether a new one can
    // be made, and its failure (empty when none).
    Q_PROPERTY(bool testing READ testing NOTIFY setupChanged)
    Q_PROPERTY(QStringList foundNames READ foundNames NOTIFY setupChanged)
    Q_PROPERTY(QStringList foundUrls READ foundUrls NOTIFY setupChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY setupChanged)
    Q_PROPERTY(QString setupError READ setupError NOTIFY setupChanged)
    Q_PROPERTY(morvell::TaskApp::Phase phase READ phase NOTIFY statusChanged)
    Q_PROPERTY(QDateTime lastSynced READ lastSynced NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY statusChanged)
    // The account line's words, kept current by the minute.
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)

public:
    // Where the passes stand.
    enum class Phase {
        Off,     // no task app set up, or no mail account
        Waiting, // set up, no pass finished yet
        Syncing,
        Synced,
        Failed, // see `error`; out of reach: tried again later
        Refused // the server refused the password: nothing is tried until a new one is given
    };
    Q_ENUM(Phase)

    static inline const QString kServerKey = QStringLiteral("caldav_server");
    static inline const QString kUserKey = QStringLiteral("caldav_user");
    static inline const QString kCollectionKey = QStringLiteral("caldav_collection");
    // The secure store's entry.
    static inline const QString kPasswordKey = QStringLiteral("caldav_password");
    static constexpr std::chrono::milliseconds kDefaultPause = std::chrono::seconds(2);

    TaskApp(StateContext &context, AccountSession &session, MailLists &lists, QObject *parent = nullptr);
    ~TaskApp() override;

    // The account as the settings hold it (the password is read at the first pass).
    void restoreSettings(SettingsStore &store);
    // The reminder hour written into the to-dos; none: reminders are off.
    void setReminder(std::optional<QTime> hour) { m_reminder = hour; }
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    void setPause(std::chrono::milliseconds pause) { m_pause = pause; }

    bool configured() const { return !m_collection.isEmpty(); }
    const QString &serverUrl() const { return m_server; }
    const QString &user() const { return m_user; }
    const QString &collectionUrl() const { return m_collection; }
    bool testing() const { return m_testing; }
    QStringList foundNames() const;
    QStringList foundUrls() const;
    bool canCreate() const { return !m_home.isEmpty(); }
    const QString &setupError() const { return m_setupError; }
    Phase phase() const { return m_phase; }
    const QDateTime &lastSynced() const { return m_lastSynced; }
    const QString &error() const { return m_error; }
    // True while a pass runs or one is due.
    bool pending() const { return m_running || m_timer.isActive(); }
    // The counts of the last pass that ended well.
    const CaldavSyncCounts &lastCounts() const { return m_lastCounts; }

    // Reaches the server at `url` as `user`: a task list's address is taken at once (a list that
    // cannot hold to-dos is an error); a server root offers the task lists found from it.
    QCoro::Task<> test(QString url, QString user, QString password);
    // Takes one of the lists found (or any list's address on the tested server).
    QCoro::Task<> use(QString collection);
    // Makes a task list in the calendar home found and takes it.
    QCoro::Task<> createList();
    // Forgets the password, the account and what the passes kept; the task app keeps its to-dos.
    QCoro::Task<> disconnect();
    // Something may have changed the tasks: a pass after the pause.
    void requestPass();
    // One pass now (the pause's end); a request during it makes one more after it.
    QCoro::Task<> runPass();
    // The program closes: no pass starts, and the one running ends (its writes refused) before
    // this returns.
    QCoro::Task<> shutdown();

    // "Task app: synced 3 min ago", or the failure; empty when nothing is set up.
    QString statusLine(const QDateTime &now) const;
    QString statusText() const { return statusLine(now()); }
    Q_INVOKABLE void startTest(const QString &url, const QString &user, const QString &password);
    Q_INVOKABLE void startUse(const QString &collection);
    Q_INVOKABLE void startCreateList();
    Q_INVOKABLE void startDisconnect();

    // A task list made when the chosen one is missing, and by "create".
    static inline const QString kNewListName = QStringLiteral("Morvell Tasks");

Q_SIGNALS:
    void accountChanged();
    void setupChanged();
    void statusChanged();
    // A pass ended, well or not (tests and the reminders follow it).
    void passFinished();

private:
    // Cancelled when what a run relies on goes: the task app account or the mail account.
    struct RunToken {
        bool cancelled = false;
    };
    QCoro::Task<> adopt(CaldavAccount account, QString collection);
    // The account from now on (none: all empty); what was found or run for another goes.
    void takeAccount(QString server, QString user, QString collection, std::optional<QString> password);
    void setPhase(Phase phase, QString error = {});
    void endSetup(QString error);
    void cancelRun();
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTimeUtc(); }

    StateContext &m_context;
    AccountSession &m_session;
    MailLists &m_lists;
    QString m_server;
    QString m_user;
    QString m_collection;
    std::optional<QString> m_password; // read from the secure store at the first pass
    std::optional<QTime> m_reminder = QTime(9, 0);
    std::function<QDateTime()> m_now;

    bool m_testing = false;
    std::optional<CaldavAccount> m_tested; // the credentials the found lists belong to
    QList<CaldavCollection> m_found;
    QString m_home;
    QString m_setupError;

    QTimer m_timer; // the pause before a pass, and the wait before trying again
    std::chrono::milliseconds m_pause = kDefaultPause;
    QTimer m_minute; // "synced N min ago" moves on
    Backoff m_backoff;
    bool m_running = false;
    bool m_again = false;
    bool m_closed = false;
    std::shared_ptr<RunToken> m_run;
    Phase m_phase = Phase::Off;
    QDateTime m_lastSynced;
    QString m_error;
    CaldavSyncCounts m_lastCounts;
    QString m_accountLabel;
};

} // namespace morvell
