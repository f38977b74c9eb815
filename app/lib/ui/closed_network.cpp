/*
 * Gives the QML engine a network manager whose every request gets a reply that is already finished
 * with ContentAccessDenied, so no connection is opened and no data is ever read.
 * closeEngineNetwork installs the factory and deletes it once the engine is destroyed.
 */
#include "closed_network.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QTimer>

namespace morvell {
namespace {

class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly);
        setError(ContentAccessDenied, QStringLiteral("The views do not load anything from the network."));
        setFinished(true);
        // Queued to the next event-loop turn, so the caller, which gets the reply only after this
        // constructor returns, can connect to these signals first.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT errorOccurred(ContentAccessDenied);
            Q_EMIT finished();
        });
    }
    void abort() override {}

protected:
    // -1 reports that nothing can be read.
    qint64 readData(char *, qint64) override { return -1; }
};

class ClosedAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *) override
    {
        return new RefusedReply(op, request, this);
    }
};

} // namespace

QNetworkAccessManager *ClosedNetworkFactory::create(QObject *parent)
{
    return new ClosedAccessManager(parent);
}

void closeEngineNetwork(QQmlEngine &engine)
{
    auto *factory = new ClosedNetworkFactory;
    engine.setNetworkAccessManagerFactory(factory);
    QObject::connect(&engine, &QObject::destroyed, [factory] { delete factory; });
}

} // namespace morvell
