#pragma once

#include "state/account_session.h"
#include "state/mail_lists.h"
#include "state/state_context.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QTime>
#include <QTimer>
#include <functional>
#include <optional>

namespace morvell {

class SettingsStore;

// Due-day reminders: at the reminder hour of its due day each open task of the account gets one
// desktop notification, "Due today: <description>", with "Done" and "Open". A reminder whose hour
// came while the program was closed is shown once at the next start: the settings keep until when
// reminders were looked at, and each look shows those of the time since.
class Reminders : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY settingsChanged)
    // The hour of the due day (0-23).
    Q_PROPERTY(int hour READ hour NOTIFY settingsChanged)

public:
    static inline const QString kEnabledKey = QStringLiteral("reminders");
    static inline const QString kHourKey = QStringLiteral("reminder_hour");
    static inline const QString kCheckedKey = QStringLiteral("reminders_checked_until");
    static constexpr int kDefaultHour = 9;

    Reminders(StateContext &context, AccountSession &session, MailLists &lists, QObject *parent = nullptr);

    void restoreSettings(SettingsStore &store);
    // The clock (local time); unset: the system's.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    bool enabled() const { return m_enabled; }
    int hour() const { return m_hour; }
    // The reminder the to-dos carry; none when reminders are off.
    std::optional<QTime> reminderTime() const
    {
        return m_enabled ? std::optional<QTime>(QTime(m_hour, 0)) : std::nullopt;
    }

    // Shows the reminders whose hour came since the last look, then waits for the next hour.
    QCoro::Task<> check();
    QCoro::Task<> setEnabled(bool on);
    QCoro::Task<> setHour(int hour);

    Q_INVOKABLE void startSetEnabled(bool on);
    Q_INVOKABLE void startSetHour(int hour);

Q_SIGNALS:
    void settingsChanged();
    // "Open" on a reminder: the window shows this task's detail.
    void taskOpenRequested(const QString &emailId);
    // A look ended (tests follow it).
    void checked();

private:
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTime(); }
    void notify(const CalendarTask &task, const QDate &today);
    QCoro::Task<> tick(QString emailId);
    void scheduleAfter(const QDateTime &now);

    StateContext &m_context;
    AccountSession &m_session;
    MailLists &m_lists;
    std::function<QDateTime()> m_now;
    QString m_account;
    bool m_checking = false;
    bool m_enabled = true;
    int m_hour = kDefaultHour;
    QTimer m_timer; // the next reminder hour
};

} // namespace morvell
