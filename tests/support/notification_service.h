#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace morvell::testing {

// A freedesktop notification service on the test session bus (scripts/lib/with-test-session.sh),
// on a bus connection of its own as a real one would be: it records every Notify call and emits
// ActionInvoked when a test takes an action.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        uint id = 0;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
    };

    NotificationService();
    ~NotificationService() override;

    // Takes the service's name on the bus; an error text, empty on success.
    QString start();
    void stop();
    // As if the user clicked the action `key` of notification `id`.
    void invoke(uint id, const QString &key);
    // As if the user dismissed notification `id`.
    void close(uint id);

    QList<Call> calls;
    // What GetCapabilities answers.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};

public Q_SLOTS:
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expire_timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString &vendor, QString &version, QString &spec_version);

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &action_key);

private:
    QDBusConnection m_bus;
    uint m_nextId = 40; // not 1, so an id taken for a count shows
    bool m_registered = false;
};

} // namespace morvell::testing
