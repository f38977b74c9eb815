#pragma once

#include <QCoro/QCoroTask>

class QQuickView;

namespace morvell {

class AppState;

// The start sequence: close the view's engine to the network, open the database, build the
// state, load settings, restore a saved account, ask the model whether it is ready, then show
// the root view in `view`. Any failure logs "[startup] fatal: " with the error and its stack and
// shows the startup-error view.
QCoro::Task<> appMain(QQuickView *view);

// The guarded part of the start sequence, without views: returns the state or throws.
QCoro::Task<AppState *> startAppState(QObject *parent);

} // namespace morvell
