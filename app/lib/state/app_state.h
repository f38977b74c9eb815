#pragma once

#include "extract/extractor.h"
#include "state/account_session.h"
#include "state/extraction_queue.h"
#include "state/live_controller.h"
#include "state/mail_lists.h"
#include "state/mail_search.h"
#include "state/reminders.h"
#include "state/sample_inbox.h"
#include "state/settings_keys.h"
#include "state/state_context.h"
#include "state/sync_controller.h"
#include "state/task_app.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <memory>

namespace morvell {

// The root of the state: the database, the extractor and the one write chain, and the parts the
// screens bind to, each with its own signals. The host and the companion create it; it is
// injected, never a singleton.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(morvell::AccountSession *session READ session CONSTANT)
    Q_PROPERTY(morvell::MailLists *lists READ lists CONSTANT)
    Q_PROPERTY(morvell::MailSearch *search READ search CONSTANT)
    Q_PROPERTY(morvell::SyncController *sync READ sync CONSTANT)
    Q_PROPERTY(morvell::ExtractionQueue *extraction READ extraction CONSTANT)
    Q_PROPERTY(morvell::LiveController *live READ live CONSTANT)
    Q_PROPERTY(morvell::TaskApp *taskApp READ taskApp CONSTANT)
    Q_PROPERTY(morvell::Reminders *reminders READ reminders CONSTANT)

public:
    static inline const QString kSyncWindowDaysKey = keys::kSyncWindowDays;
    static inline const QString kExtractorModelKey = keys::kExtractorModel;
    static inline const QString kAcctProviderKey = keys::kAcctProvider;
    static inline const QString kAcctEmailKey = keys::kAcctEmail;
    static inline const QString kRefreshTokenKey = keys::kRefreshToken;
    static inline const QString kTaskSortKey = keys::kTaskSort;
    static inline const QString kTaskSortStored = keys::kTaskSortStored;
    static inline const QString kTaskSortDue = keys::kTaskSortDue;
    static constexpr int kDefaultSyncWindowDays = keys::kDefaultSyncWindowDays;

    explicit AppState(std::shared_ptr<AppDb> db, std::shared_ptr<Extractor> extractor, QObject *parent = nullptr);
    // With the extractor of `createExtractor`.
    explicit AppState(std::shared_ptr<AppDb> db, QObject *parent = nullptr);
    ~AppState() override;

    AccountSession *session() const { return m_session.get(); }
    MailLists *lists() const { return m_lists.get(); }
    MailSearch *search() const { return m_search.get(); }
    SyncController *sync() const { return m_sync.get(); }
    ExtractionQueue *extraction() const { return m_queue.get(); }
    LiveController *live() const { return m_live.get(); }
    TaskApp *taskApp() const { return m_taskApp.get(); }
    Reminders *reminders() const { return m_reminders.get(); }
    AppDb &db() const { return m_context->db(); }
    Extractor &extractor() const { return m_queue->extractor(); }

    // Start sequence: settings, a changed model, the saved account; then whether the model loads.
    QCoro::Task<> init();
    QCoro::Task<> pingModel();

    // Every database write goes through this chain: one at a time, in request order.
    template <class Op> auto dbWrite(Op op) -> decltype(op()) { return m_context->dbWrite(std::move(op)); }
    // Runs an operation nobody awaits; an error that escapes it becomes the status line.
    template <class Op> void launch(Op op) { m_context->launch(this, std::move(op)); }
    int runningLaunched() const { return m_context->runningLaunched(); }

    // The window closed: live mail and any sync end, their IMAP connections log out, and the
    // model's answers in flight are cancelled. Nothing starts afterwards.
    QCoro::Task<> shutdown();

    QCoro::Task<> loadSampleInbox();
    // Writes the current account's tasks to `path` as an iCalendar file; the outcome goes to the
    // status line.
    QCoro::Task<> exportCalendar(QString path);

    Q_INVOKABLE void startSampleInbox();
    // `file` is the local file URL a save dialog chose.
    Q_INVOKABLE void startExportCalendar(const QUrl &file);
    // "morvell-tasks.ics" in the documents folder, where the save dialog starts.
    Q_INVOKABLE QUrl defaultExportFile() const;
    // Shows the folder that holds `file` in the desktop's file manager; false when nothing could.
    Q_INVOKABLE bool openFolderOf(const QString &file) const;

Q_SIGNALS:
    // An export has written `taskCount` tasks into `file` (a local path).
    void calendarExported(const QString &file, int taskCount);

private:
    void wireTaskApp();

    // Declared first, destroyed last: every part's launched work reports through it.
    const std::unique_ptr<StateContext> m_context;
    const std::unique_ptr<AccountSession> m_session;
    const std::unique_ptr<MailSearch> m_search;
    const std::unique_ptr<MailLists> m_lists;
    const std::unique_ptr<ExtractionQueue> m_queue;
    const std::unique_ptr<SyncController> m_sync;
    // After the sync it runs through: it goes first.
    const std::unique_ptr<LiveController> m_live;
    const std::unique_ptr<TaskApp> m_taskApp;
    const std::unique_ptr<Reminders> m_reminders;
    SampleInbox m_sample;
};

} // namespace morvell
