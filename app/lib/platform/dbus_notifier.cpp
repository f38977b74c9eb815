#include "dbus_notifier.h"

#include "core/log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace morvell {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpenKey = QStringLiteral("open");
} // namespace

DBusNotifier::DBusNotifier(QString appName, std::optional<QDBusConnection> bus, QObject *parent)
    : QObject(parent), m_appName(std::move(appName)), m_bus(std::move(bus))
{
}

QDBusConnection &DBusNotifier::bus()
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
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
    if (std::exchange(m_missingReported, true))
        return;
    logLine(QStringLiteral("[notify] no desktop notifications: ") + reason);
}

void DBusNotifier::show(const Notification &notification, std::function<void()> onAction)
{
    QDBusConnection &connection = bus();
    if (!connection.isConnected()) {
        reportMissing(QStringLiteral("no session bus"));
        return;
    }
    // Asked each time: the service may have been replaced by one that reads the body otherwise.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(ask), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, notification, onAction = std::move(onAction)](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QStringList> reply = *finished;
                         if (reply.isError()) {
                             reportMissing(reply.error().name() + QStringLiteral(": ") + reply.error().message());
                             return;
                         }
                         // The body is the task's text, taken from an e-mail: a service that reads
                         // markup there gets it escaped, so it shows as the characters it is.
                         Notification sent = notification;
                         if (reply.value().contains(QStringLiteral("body-markup")))
                             sent.body = sent.body.toHtmlEscaped();
                         notify(sent, onAction);
                     });
}

void DBusNotifier::notify(const Notification &notification, std::function<void()> onAction)
{
    QStringList actions;
    if (!notification.actionLabel.isEmpty())
        actions << kOpenKey << notification.actionLabel;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << m_appName << uint(0) << QString() << notification.summary << notification.body << actions << QVariantMap()
         << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
    const bool withAction = !actions.isEmpty() && onAction;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, withAction, onAction = std::move(onAction)](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<uint> reply = *finished;
                         if (reply.isError()) {
                             reportMissing(reply.error().name() + QStringLiteral(": ") + reply.error().message());
                             return;
                         }
                         m_missingReported = false;
                         if (withAction)
                             m_actions.insert(reply.value(), onAction);
                     });
}

void DBusNotifier::actionInvoked(uint id, const QString &key)
{
    // The service tells every client of every notification: only ours, and only our action (or a
    // click on the notification itself).
    if (key != kOpenKey && key != QStringLiteral("default"))
        return;
    if (auto action = m_actions.take(id))
        action();
}

void DBusNotifier::closed(uint id, uint)
{
    m_actions.remove(id);
}

} // namespace morvell
