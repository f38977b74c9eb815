#pragma once

#include "notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <optional>

namespace morvell {

// The freedesktop notification service (org.freedesktop.Notifications) over D-Bus. Calls never
// block: GetCapabilities and then Notify are asynchronous, the action comes back as the
// ActionInvoked signal. The body is plain text to the user whatever the service does with it. The bus is
// reached at the first notification (the session bus unless one is given), so a program that
// never notifies never connects.
class DBusNotifier : public QObject, public Notifier {
    Q_OBJECT

public:
    explicit DBusNotifier(QString appName, std::optional<QDBusConnection> bus = std::nullopt,
                          QObject *parent = nullptr);
    void show(const Notification &notification, std::function<void()> onAction) override;

private Q_SLOTS:
    void actionInvoked(uint id, const QString &key);
    void closed(uint id, uint reason);

private:
    // Sends `notification` as it is, once its body suits the service.
    void notify(const Notification &notification, std::function<void()> onAction);
    void reportMissing(const QString &reason);
    QDBusConnection &bus();

    QString m_appName;
    std::optional<QDBusConnection> m_bus;
    bool m_subscribed = false;
    // Our notifications that still wait for their action, by the service's id.
    QHash<uint, std::function<void()>> m_actions;
    // One log line while the service is missing, not one per notification.
    bool m_missingReported = false;
};

} // namespace morvell
