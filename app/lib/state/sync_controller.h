#pragma once

#include "core/latch.h"
#include "models/sync_window.h"
#include "state/account_session.h"
#include "state/extraction_queue.h"
#include "state/mail_lists.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <exception>
#include <memory>
#include <optional>

namespace morvell {

class SettingsStore;

// Connects, fetches the selected label and hands the new mail to the extraction queue; owns the
// status line. Ordering of a sync, without locks:
// - every sync takes a new generation (label change, connect, OAuth resync) and captures it with
//   the account session in a SyncRun; each loop stops at its next check once either moved on;
// - the connect-and-fetch body is the in-flight sync, which a label change waits for;
// - every write goes through the write chain, so a disconnect's wipe runs after every store that
//   was requested before it, and the moved session stops any store after it.
class SyncController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY statusChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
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
    // A sync nobody asked for, over `source` (a live connection of its own, or the session's):
    // it waits for a sync in flight and is dropped when the user starts one meanwhile, shows as a
    // sync, and leaves a failure to its caller instead of the status line. The tasks found in
    // the mail it stored; none when it did not run.
    QCoro::Task<std::optional<QList<Task>>> liveUpdate(std::shared_ptr<EmailSource> source, quint64 session);

    void setBusy(bool busy, std::optional<QString> text);
    void finishSync(int gen, std::exception_ptr error = nullptr);
    // The final line of an operation that may run beside a sync: that sync keeps `busy`.
    void showOutcome(const QString &text);
    void reportEscapedError(const std::exception_ptr &error);

    int generation() const { return *m_generation; }
    bool hasInFlightSync() const { return bool(m_inFlightSync); }
    bool busy() const { return m_busy; }
    const std::optional<QString> &status() const { return m_status; }
    QString statusText() const { return m_status.value_or(QString()); }
    bool hasStatus() const { return m_status.has_value(); }
    int syncWindowDays() const { return m_syncWindowDays; }
    static QList<int> syncWindows() { return syncWindowList(); }
    bool fetching() const { return m_fetching; }
    int fetchedCount() const { return m_fetchedCount; }
    const std::optional<int> &fetchTotal() const { return m_fetchTotal; }
    int fetchTotalValue() const { return m_fetchTotal.value_or(-1); }
    bool hasFetchTotal() const { return m_fetchTotal.has_value(); }

    Q_INVOKABLE void startResync();
    Q_INVOKABLE void startSetSyncWindow(int days);
    Q_INVOKABLE void startSelectLabel(const QString &id);

Q_SIGNALS:
    void statusChanged();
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
    SyncRun captureRun(int gen) const { return m_session.capture(gen, m_generation); }
    int nextGeneration() { return ++*m_generation; }
    // The account the session and the lists show from now on.
    void adoptAccount(std::shared_ptr<Account> account);
    void takeLabels(QList<MailLabel> labels);

    QCoro::Task<bool> fetchAndExtract(SyncRun run);
    QCoro::Task<> fetchCurrentLabel(SyncRun run);
    // How a fetched message is stored: as is, replacing a row that is another message, or taking
    // over what a kept row of the same message had.
    enum class StoreMode { plain, replaceOther, adoptKept };
    // Records the UIDVALIDITY of the mailbox the source selected; when it changed, the stored rows
    // are kept as history.
    QCoro::Task<StoreMode> recordUidValidity(SyncRun run, QString labelId, QString mailbox,
                                             std::optional<qint64> recorded, qint64 current, bool hadIds);
    // Runs a sync body as the in-flight sync and writes its final line.
    QCoro::Task<> runSyncBody(SyncRun run, QCoro::Task<> body);
    QCoro::Task<> connectBody(SyncRun run);
    QCoro::Task<> fetchBody(SyncRun run);

    StateContext &m_context;
    AccountSession &m_session;
    MailLists &m_lists;
    ExtractionQueue &m_queue;
    const std::shared_ptr<int> m_generation = std::make_shared<int>(0);
    std::shared_ptr<Latch> m_inFlightSync;
    int m_syncWindowDays = kDefaultSyncWindow;
    bool m_busy = false;
    std::optional<QString> m_status;
    bool m_fetching = false;
    int m_fetchedCount = 0;
    std::optional<int> m_fetchTotal;
};

} // namespace morvell
