#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// The OAuth clients the two browser sign-ins need: whether the build carries its own, and the
// ones the user entered in the settings for a build that does not.
class ProviderSetup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool gmailConfigured READ gmailConfigured NOTIFY changed)
    Q_PROPERTY(bool outlookConfigured READ outlookConfigured NOTIFY changed)
    Q_PROPERTY(bool gmailBuiltIn READ gmailBuiltIn CONSTANT)
    Q_PROPERTY(bool outlookBuiltIn READ outlookBuiltIn CONSTANT)
    // The user's entries (the secret only as whether there is one: it is never shown again).
    Q_PROPERTY(QString gmailClientId READ gmailClientId NOTIFY changed)
    Q_PROPERTY(bool gmailHasSecret READ gmailHasSecret NOTIFY changed)
    Q_PROPERTY(QString outlookClientId READ outlookClientId NOTIFY changed)

public:
    explicit ProviderSetup(QObject *parent = nullptr);
    bool gmailConfigured() const;
    bool outlookConfigured() const;
    bool gmailBuiltIn() const;
    bool outlookBuiltIn() const;
    QString gmailClientId() const;
    bool gmailHasSecret() const;
    QString outlookClientId() const;

    // Stores the user's client of "gmail" or "outlook"; an empty id removes it, an empty secret
    // keeps the one stored for the same id. `saved` follows.
    Q_INVOKABLE void save(const QString &provider, const QString &clientId, const QString &secret);

Q_SIGNALS:
    void changed();
    // The client is stored; `keptForSession` when the secret could only be kept until the end.
    void saved(const QString &provider, bool keptForSession);
    // The settings could not be written.
    void saveFailed(const QString &provider);
};

} // namespace morvell
