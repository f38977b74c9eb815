#pragma once

#include <QtGlobal>
#include <memory>

namespace morvell {

struct Account;
class EmailSource;

// What one sync runs for, taken once at its start: later checks compare against this, never
// against fields re-read after an await.
struct SyncRun {
    int gen = 0;
    quint64 session = 0;
    std::shared_ptr<Account> account;
    std::shared_ptr<EmailSource> source;
    // The controller's generation counter, shared so that parts below it can tell when a newer
    // sync has started without reading the controller back.
    std::shared_ptr<const int> latestGen;

    bool overtaken() const { return !latestGen || *latestGen != gen; }
};

} // namespace morvell
