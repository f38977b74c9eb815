#pragma once

#include <QtGlobal>
#include <memory>

namespace morvell {

struct Account;
class EmailSource;

// Where the state stands: the generation moves on whenever a sync starts, the session whenever
// the account is replaced or disconnected.
struct SyncClock {
    int generation = 0;
    quint64 session = 0;
};

// What one sync runs for, taken once at its start: later checks compare against this, never
// against fields re-read after an await.
struct SyncRun {
    int gen = 0;
    quint64 session = 0;
    std::shared_ptr<Account> account;
    std::shared_ptr<EmailSource> source;
    // The run's cancellation token: the state's clock, shared so that the parts a run goes through
    // can tell it is over without reading the controller back.
    std::shared_ptr<const SyncClock> clock;

    // A newer sync has started or the account has moved on: the run stops at its next check.
    bool stale() const { return !clock || clock->generation != gen || clock->session != session; }
};

} // namespace morvell
