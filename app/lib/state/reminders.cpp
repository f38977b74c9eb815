#include "reminders.h"

#include "core/log.h"
#include "platform/services.h"
#include "platform/settings_store.h"

#include <QLocale>
#include <QPointer>
#include <QScopeGuard>
#include <QTimeZone>

namespace morvell {

Reminders::Reminders(StateContext &context, AccountSession &session, MailLists &lists, QObject *parent)
    : QObject(parent), m_context(context), m_session(session), m_lists(lists)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_context.launch(this, [this] { return check(); }); });
    // At start, once the saved account is back: what came due while the program was closed.
    connect(&m_session, &AccountSession::accountChanged, this, [this] {
        if (std::exchange(m_account, m_session.accountLabel()) != m_account)
            m_context.launch(this, [this] { return check(); });
    });
}

void Reminders::restoreSettings(SettingsStore &store)
{
    // Only a convenience: a value of another type reads as the default.
    m_enabled = store.value(kEnabledKey).toString() != QStringLiteral("off");
    bool ok = false;
    const int stored = store.value(kHourKey).toInt(&ok);
    m_hour = ok && stored >= 0 && stored < 24 ? stored : kDefaultHour;
    Q_EMIT settingsChanged();
}

QCoro::Task<> Reminders::check()
{
    // One look at a time: two would both show what came due since the same moment.
    if (m_checking)
        co_return;
    const QDateTime at = now();
    const QString account = m_session.accountLabel();
    if (account.isEmpty() || m_session.isSample()) {
        // Kept for the account's return: nothing is looked at without one.
        scheduleAfter(at);
        Q_EMIT checked();
        co_return;
    }
    SettingsStore &store = settingsStore();
    QDateTime since = QDateTime::fromString(store.value(kCheckedKey).toString(), Qt::ISODate);
    // The first look ever starts now: no reminders for the past.
    if (!since.isValid() || since > at)
        since = at;
    m_checking = true;
    const auto done = qScopeGuard([this] { m_checking = false; });
    const QList<CalendarTask> tasks = co_await m_context.db().calendarTasks(account);
    if (account != m_session.accountLabel()) {
        Q_EMIT checked();
        co_return;
    }
    const QDateTime after = now();
    if (m_enabled) {
        for (const CalendarTask &task : tasks) {
            if (task.task.done || !task.task.dueOn.isValid())
                continue;
            const QDateTime due(task.task.dueOn, QTime(m_hour, 0), after.timeZone());
            if (due > since && due <= after)
                notify(task, after.date());
        }
    }
    store.setValue(kCheckedKey, after.toUTC().toString(Qt::ISODate));
    scheduleAfter(after);
    Q_EMIT checked();
}

void Reminders::scheduleAfter(const QDateTime &at)
{
    QDateTime next(at.date(), QTime(m_hour, 0), at.timeZone());
    if (next <= at)
        next = QDateTime(at.date().addDays(1), QTime(m_hour, 0), at.timeZone());
    // A second late, so the look finds the hour come.
    m_timer.start(std::chrono::milliseconds(at.msecsTo(next) + 1000));
}

void Reminders::notify(const CalendarTask &task, const QDate &today)
{
    Notification notification;
    const QString when = task.task.dueOn == today
                             ? QStringLiteral("Due today")
                             : QStringLiteral("Due ") + QLocale().toString(task.task.dueOn, QLocale::ShortFormat);
    notification.summary = when + QStringLiteral(": ") + task.task.description;
    notification.actionLabel = QStringLiteral("Open");
    notification.secondActionLabel = QStringLiteral("Done");
    const QString emailId = task.task.emailId;
    QPointer<Reminders> self(this);
    notifier().show(
        notification,
        [self, emailId] {
            if (self)
                Q_EMIT self->taskOpenRequested(emailId);
        },
        [self, emailId] {
            if (self)
                self->m_context.launch(self, [self, emailId] { return self->tick(emailId); });
        });
}

QCoro::Task<> Reminders::tick(QString emailId)
{
    const std::optional<Task> task = co_await m_context.db().taskForEmail(emailId);
    // Ticked meanwhile (or gone): "Done" must not open it again.
    if (!task || task->done)
        co_return;
    co_await m_lists.toggleDone(*task);
}

QCoro::Task<> Reminders::setEnabled(bool on)
{
    settingsStore().setValue(kEnabledKey, on ? QStringLiteral("on") : QStringLiteral("off"));
    m_enabled = on;
    Q_EMIT settingsChanged();
    co_await check();
}

QCoro::Task<> Reminders::setHour(int hour)
{
    if (hour < 0 || hour > 23)
        co_return;
    settingsStore().setValue(kHourKey, hour);
    m_hour = hour;
    Q_EMIT settingsChanged();
    co_await check();
}

void Reminders::startSetEnabled(bool on)
{
    m_context.launch(this, [this, on] { return setEnabled(on); });
}

void Reminders::startSetHour(int hour)
{
    m_context.launch(this, [this, hour] { return setHour(hour); });
}

} // namespace morvell
