#pragma once

#include "notifier.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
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
    void show(const Notification &notification, std::function<void()> onAction,
              std::function<void()> onSecondAction = {}) override;

private Q_SLOTS:
    void actionInvoked(uint id, const QString &key);
    void closed(uint id, uint reason);

private:
    // Asks the service what it reads, then shows the notification in the form it suits.
    struct Actions {
        std::function<void()> first;
        std::function<void()> second;
    };
    static QCoro::Task<> send(QPointer<DBusNotifier> self, Notification notification, Actions onAction);
    // Whether `reply` failed; a failure is reported (once while the service stays missing).
    bool failed(const QDBusPendingCall &reply);
    void reportMissing(const QString &reason);
    QDBusConnection &bus();

    QString m_appName;
    std::optional<QDBusConnection> m_bus;
    bool m_subscribed = false;
    // Our notifications that still wait for their action, by the service's id.
    QHash<uint, Actions> m_actions;
    // One log line while the service is missing, not one per notification.
    bool m_missingReported = false;
};

} // namespace morvell
