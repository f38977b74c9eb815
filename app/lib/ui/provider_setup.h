#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// Whether the build was given the OAuth client ids the two browser sign-ins need.
class ProviderSetup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool gmailConfigured READ gmailConfigured CONSTANT)
    Q_PROPERTY(bool outlookConfigured READ outlookConfigured CONSTANT)

public:
    using QObject::QObject;
    bool gmailConfigured() const;
    bool outlookConfigured() const;
};

} // namespace morvell
