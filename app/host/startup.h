#pragma once

#include "data/app_db.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>

class QQuickView;

namespace morvell {

class AppState;

// The start sequence: close the view's engine to the network, open the database, build the
// state and show the root view in `view` while the state loads settings, restores a saved
// account and asks the model whether it is ready. While the open builds the search index over
// stored mail, the view shows its progress. Any failure logs "[startup] fatal: " with the error
// and its stack and shows the startup-error view.
QCoro::Task<> appMain(QQuickView *view);

// Ends the program without leaving work behind: the state in `view` shuts down (its IMAP
// connections log out, the model's answers in flight are cancelled), then the event loop quits;
// after `limit` it quits whatever still runs.
QCoro::Task<> quitApp(QQuickView *view, std::chrono::milliseconds limit);

// The guarded part of the start sequence, without views: returns the state, then a child of
// `parent`, or throws. `progress` hears how far a build of the search index over stored rows is;
// `made` hears of the state as soon as it is built, before it has loaded anything (a state whose
// start fails is deleted later, from the event loop).
QCoro::Task<AppState *> startAppState(QObject *parent, AppDb::OpenProgress progress = {},
                                      std::function<void(AppState *)> made = {});

} // namespace morvell
