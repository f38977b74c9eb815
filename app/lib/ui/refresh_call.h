#pragma once

#include "state/app_state.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// A resync asked for from the screens (the pull gesture), with `running` true from the call
// until it has returned: through a sign-in and the whole sync, and false at once when the state
// refuses it (a sync already runs).
class RefreshCall : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(morvell::AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    explicit RefreshCall(QObject *parent = nullptr);

    AppState *appState() const { return m_state; }
    void setAppState(AppState *state);
    bool running() const { return m_running > 0; }

    Q_INVOKABLE void start();

Q_SIGNALS:
    void appStateChanged();
    void runningChanged();

private:
    static QCoro::Task<> call(QPointer<RefreshCall> self, QPointer<SyncController> sync);
    void ended();

    QPointer<AppState> m_state;
    int m_running = 0;
};

} // namespace morvell
