#pragma once

#include "core/latch.h"
#include "models/sync_window.h"
#include "state/account_session.h"
#include "state/extraction_queue.h"
#include "state/mail_lists.h"
#include "state/mailbox_fetch.h"
#include "state/sync_status.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace morvell {

class SettingsStore;

// Connects, has MailboxFetch fetch the selected label and hands the new mail to the extraction
// queue; owns the status line. Ordering of a sync, without locks:
// - every sync takes a new generation (label change, connect, OAuth resync, live update) and
//   captures it with the account session in a SyncRun; each loop stops at its next check once
//   either moved on (`SyncRun::stale`);
// - a sync's body runs as the in-flight sync (`runInFlight`), which a label change and a live
//   update wait for;
// - every write goes through the write chain, so a disconnect's wipe runs after every store that
//   was requested before it, and the moved session stops any store after it.
class SyncController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY statusChanged)
    // A look at the server that nobody asked for (at start, or a live poll) could not reach it;
    // the stored mail is what the screens show until one does.
    Q_PROPERTY(bool offline READ offline NOTIFY offlineChanged)
    Q_PROPERTY(morvell::SyncStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY statusChanged)
    Q_PROPERTY(int syncWindowDays READ syncWindowDays NOTIFY syncWindowDaysChanged)
    Q_PROPERTY(QList<int> syncWindows READ syncWindows CONSTANT)
    Q_PROPERTY(bool fetching READ fetching NOTIFY progressChanged)
    Q_PROPERTY(int fetchedCount READ fetchedCount NOTIFY progressChanged)
    Q_PROPERTY(int fetchTotal READ fetchTotalValue NOTIFY progressChanged)
    Q_PROPERTY(bool hasFetchTotal READ hasFetchTotal NOTIFY progressChanged)

public:
    SyncController(StateContext &context, AccountSession &session, MailLists &lists, ExtractionQueue &queue,
                   QObject *parent = nullptr);

    // The sync window and the saved account, as the settings hold them.
    void restoreWindow(SettingsStore &store);
    QCoro::Task<> restoreSession(SettingsStore &store);

    QCoro::Task<> connectAndSync(std::shared_ptr<Account> account);
    QCoro::Task<> resync();
    QCoro::Task<> setSyncWindow(int days);
    QCoro::Task<> selectLabel(QString id);
    QCoro::Task<> ensureConnected(bool interactive = true);
    QCoro::Task<bool> extractPending();
    QCoro::Task<> disconnect();
    // The program closes: every sync stops at its next check, the model's answers in flight are
    // cancelled, the account's IMAP connection logs out, and nothing starts any more.
    QCoro::Task<> shutdown();
    // A sync nobody asked for, over `source` (a live connection of its own, or the session's):
    // it waits for a sync in flight and is dropped when the user starts one meanwhile, shows as a
    // sync, and leaves a failure to its caller instead of the status line. The tasks found in
    // the mail it stored; none when it did not run.
    QCoro::Task<std::optional<QList<Task>>> liveUpdate(std::shared_ptr<EmailSource> source, quint64 session);

    void setBusy(bool busy, SyncStatus status);
    void finishSync(int gen, std::exception_ptr error = nullptr);
    // The final line of an operation that may run beside a sync: that sync keeps `busy`.
    void showOutcome(SyncStatus status);
    void reportEscapedError(const std::exception_ptr &error);

    int generation() const { return m_context.clock().generation; }
    bool hasInFlightSync() const { return bool(m_inFlightSync); }
    // A sync or a disconnect runs.
    bool busy() const { return m_busy || m_disconnecting; }
    bool offline() const { return m_offline; }
    const SyncStatus &status() const { return m_status; }
    const QString &statusText() const { return m_status.text(); }
    bool hasStatus() const { return m_status.kind() != SyncStatus::Kind::Idle; }
    int syncWindowDays() const { return m_syncWindowDays; }
    static QList<int> syncWindows() { return syncWindowList(); }
    bool fetching() const { return m_fetch.fetching(); }
    int fetchedCount() const { return m_fetch.fetchedCount(); }
    const std::optional<int> &fetchTotal() const { return m_fetch.fetchTotal(); }
    int fetchTotalValue() const { return fetchTotal().value_or(-1); }
    bool hasFetchTotal() const { return fetchTotal().has_value(); }

    Q_INVOKABLE void startResync();
    Q_INVOKABLE void startSetSyncWindow(int days);
    Q_INVOKABLE void startSelectLabel(const QString &id);

Q_SIGNALS:
    void statusChanged();
    void offlineChanged();
    void syncWindowDaysChanged();
    void progressChanged();
    // A fetched message was stored (not one that was stored already).
    void emailStored(const morvell::EmailMessage &message);
    // A sync brought the selected label up to date.
    void syncSucceeded();
    // A disconnect begins: everything else about the account stops first.
    void disconnecting();

private:
    friend class StateTestAccess;
    SyncRun captureRun(int gen) const { return m_session.capture(gen); }
    // The account is being disconnected or the program closes: no sync may start.
    bool leaving() const { return m_disconnecting || m_closed; }
    void setOffline(bool offline);
    // After a silent sign-in at start: what came while the program was closed.
    QCoro::Task<> catchUp(quint64 session);
    // No sync may start now: one runs, or the account or the program is going.
    bool refusing() const { return busy() || m_closed; }
    int nextGeneration() { return ++m_context.clock().generation; }
    // The account the session and the lists show from now on.
    void adoptAccount(std::shared_ptr<Account> account);
    void takeLabels(QList<MailLabel> labels);

    // The line of a fetch of the selected label.
    SyncStatus syncingStatus() const;

    QCoro::Task<bool> fetchAndExtract(SyncRun run);
    // How a sync body ended: its failure, none when it succeeded. (A QCoro::Task cannot hand back
    // an exception_ptr as its value: it keeps its own failure in the same variant.)
    struct Ended {
        std::exception_ptr error;
    };
    // Runs `body` as the in-flight sync, which a label change and a live update wait for, and
    // hands back its failure instead of throwing it. On a failure `onFailure` runs after the
    // waiters were released and before the sync stops counting as in flight.
    // Callers name the task before awaiting it: g++ 12 destroys a closure made within a co_await
    // expression twice.
    QCoro::Task<Ended> runInFlight(std::function<QCoro::Task<>()> body, std::function<QCoro::Task<>()> onFailure = {});
    // Runs a sync body as the in-flight sync and writes its final line.
    QCoro::Task<> runSyncBody(SyncRun run, QCoro::Task<> (SyncController::*body)(SyncRun));
    QCoro::Task<> connectBody(SyncRun run);
    QCoro::Task<> fetchBody(SyncRun run);

    StateContext &m_context;
    AccountSession &m_session;
    MailLists &m_lists;
    ExtractionQueue &m_queue;
    MailboxFetch m_fetch;
    std::shared_ptr<Latch> m_inFlightSync;
    int m_syncWindowDays = kDefaultSyncWindow;
    bool m_busy = false;
    bool m_disconnecting = false;
    bool m_closed = false;
    bool m_offline = false;
    SyncStatus m_status;
};

} // namespace morvell
