#pragma once

#include <QQmlNetworkAccessManagerFactory>

class QQmlEngine;

namespace morvell {

// The views fetch nothing from the network: every request of the QML engine (remote images of
// rich text, remote sources) fails at once without a connection being made.
class ClosedNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager *create(QObject *parent) override;
};

// Gives `engine` the closed factory; the factory lives as long as the engine.
void closeEngineNetwork(QQmlEngine &engine);

} // namespace morvell
