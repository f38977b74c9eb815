/*
 * The constructor opens a named session-bus connection of its own. start exports this object at
 * the notifications path and takes the well-known name, and stop and the destructor give both up.
 * Notify only records the call and hands out an id. invoke and close emit the signals a client
 * receives when a user acts on or dismisses a notification.
 */
#include "notification_service.h"

#include <QDBusConnectionInterface>

namespace morvell::testing {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A named connection apart from the default one, so the name is held by a connection of its own;
// the destructor closes it by this name.
const QString kConnection = QStringLiteral("morvell-test-notification-service");
} // namespace

NotificationService::NotificationService()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection))
{
}

NotificationService::~NotificationService()
{
    stop();
    QDBusConnection::disconnectFromBus(kConnection);
}

QString NotificationService::start()
{
    if (!m_bus.isConnected())
        return QStringLiteral("no session bus: ") + m_bus.lastError().message();
    if (!m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return QStringLiteral("cannot register the notification object");
    if (!m_bus.registerService(kService)) {
        // The object is unexported when the name cannot be taken, so a failed start leaves nothing
        // on the bus and m_registered stays false.
        m_bus.unregisterObject(kPath);
        return QStringLiteral("cannot take the name ") + kService + QStringLiteral(": ") + m_bus.lastError().message();
    }
    m_registered = true;
    return {};
}

void NotificationService::stop()
{
    // std::exchange clears the flag and returns its old value, so a stop by the test followed by
    // the one in the destructor unregisters only once.
    if (!std::exchange(m_registered, false))
        return;
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
}

void NotificationService::invoke(uint id, const QString &key)
{
    Q_EMIT ActionInvoked(id, key);
}

void NotificationService::close(uint id)
{
    // Reason 2 in the freedesktop notification spec is dismissal by the user.
    Q_EMIT NotificationClosed(id, 2);
}

uint NotificationService::Notify(const QString &app_name, uint replaces_id, const QString &, const QString &summary,
                                 const QString &body, const QStringList &actions, const QVariantMap &, int)
{
    // A nonzero replaces_id keeps that id; otherwise ids count up from m_nextId, so the first two
    // new notifications get 40 and 41.
    const uint id = replaces_id ? replaces_id : m_nextId++;
    calls.append({id, app_name, summary, body, actions});
    return id;
}

QStringList NotificationService::GetCapabilities()
{
    return capabilities;
}

void NotificationService::CloseNotification(uint id)
{
    // Reason 3 is closing through a CloseNotification call.
    Q_EMIT NotificationClosed(id, 3);
}

QString NotificationService::GetServerInformation(QString &vendor, QString &version, QString &spec_version)
{
    vendor = QStringLiteral("Morvell tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("test-notifications");
}

} // namespace morvell::testing
