/*
 * Shows notifications through the freedesktop notification service over D-Bus and routes the
 * user's choice back. show checks the bus and starts send, which asks GetCapabilities, escapes the
 * body when the service reads markup, calls Notify, and files the callbacks in m_actions under the
 * returned id. actionInvoked takes those callbacks out and runs one; closed drops them. bus()
 * connects lazily and subscribes to both signals once. m_missingReported limits logging to one
 * line until a notification gets through again.
 */
#include "dbus_notifier.h"

#include "core/log.h"

#include <QCoro/QCoroDBusPendingReply>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace morvell {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenKey = QStringLiteral("open");
const QString kSecondKey = QStringLiteral("second");
} // namespace

// With no bus given, bus() uses the session bus on first use.
DBusNotifier::DBusNotifier(QString appName, std::optional<QDBusConnection> bus, QObject *parent)
    : QObject(parent), m_appName(std::move(appName)), m_bus(std::move(bus))
{
}

QDBusConnection &DBusNotifier::bus()
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    // The signals are subscribed only on a connected bus. m_subscribed stays false otherwise, so a
    // later call tries again.
    if (!m_subscribed && m_bus->isConnected()) {
        m_subscribed = true;
        m_bus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                       SLOT(actionInvoked(uint, QString)));
        m_bus->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                       SLOT(closed(uint, uint)));
    }
    return *m_bus;
}

void DBusNotifier::reportMissing(const QString &reason)
{
    // exchange returns the old flag, so only the first report after a success is logged.
    if (std::exchange(m_missingReported, true))
        return;
    logLine(QStringLiteral("[notify] no desktop notifications: ") + reason);
}

void DBusNotifier::show(const Notification &notification, std::function<void()> onAction,
                        std::function<void()> onSecondAction)
{
    if (!bus().isConnected()) {
        reportMissing(QStringLiteral("no session bus"));
        return;
    }
    // The returned task is not awaited, so send runs on its own. Its QPointer lets it see, after
    // each await, whether the notifier is gone.
    send(this, notification, Actions{std::move(onAction), std::move(onSecondAction)});
}

QCoro::Task<> DBusNotifier::send(QPointer<DBusNotifier> self, Notification notification, Actions onAction)
{
    // Asked each time: the service may have been replaced by one that reads the body otherwise.
    QDBusPendingReply<QStringList> asked = self->bus().asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
    const QDBusPendingReply<QStringList> capabilities = co_await asked;
    if (!self || self->failed(capabilities))
        co_return;
    // The body is the task's text, taken from an e-mail: a service that reads markup there gets
    // it escaped, so it shows as the characters it is.
    if (capabilities.value().contains(QStringLiteral("body-markup")))
        notification.body = notification.body.toHtmlEscaped();

    QStringList actions;
    // The second action is offered only together with the first.
    if (!notification.actionLabel.isEmpty()) {
        actions << kOpenKey << notification.actionLabel;
        if (!notification.secondActionLabel.isEmpty())
            actions << kSecondKey << notification.secondActionLabel;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The Notify arguments in order are: app name, 0 to replace no earlier notification, no icon,
    // summary, body, actions, no hints, and -1 for the service's own expiry.
    call << self->m_appName << uint(0) << QString() << notification.summary << notification.body << actions
         << QVariantMap() << int(-1);
    QDBusPendingReply<uint> sent = self->bus().asyncCall(call);
    const QDBusPendingReply<uint> shown = co_await sent;
    if (!self || self->failed(shown))
        co_return;
    // A success clears the flag, so the next failure is logged again.
    self->m_missingReported = false;
    // Callbacks are stored only when there is an action to take and something to run.
    if (!actions.isEmpty() && (onAction.first || onAction.second))
        self->m_actions.insert(shown.value(), std::move(onAction));
}

bool DBusNotifier::failed(const QDBusPendingCall &reply)
{
    if (!reply.isError())
        return false;
    reportMissing(reply.error().name() + QStringLiteral(": ") + reply.error().message());
    return true;
}

void DBusNotifier::actionInvoked(uint id, const QString &key)
{
    // The service tells every client of every notification: only ours, and only our action (or a
    // click on the notification itself).
    if (key != kOpenKey && key != kSecondKey && key != QStringLiteral("default"))
        return;
    // take removes the entry, so an action runs at most once. An id that is not ours yields empty
    // Actions and nothing runs. "default" maps to the first action.
    const Actions actions = m_actions.take(id);
    if (const auto &action = key == kSecondKey ? actions.second : actions.first)
        action();
}

// The close reason is ignored; only the stored callbacks are dropped.
void DBusNotifier::closed(uint id, uint)
{
    m_actions.remove(id);
}

} // namespace morvell
