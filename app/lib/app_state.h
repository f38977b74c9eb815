#pragma once

#include "core/latch.h"
#include "core/serial_chain.h"
#include "data/app_db.h"
#include "extract/extractor.h"
#include "models/account.h"
#include "models/email_message.h"
#include "models/mail_label.h"
#include "models/task.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <exception>
#include <memory>
#include <optional>

namespace morvell {

class EmailSource;
class SettingsStore;

// The one observable state object: everything the screens show lives here. Screens read the
// properties and call the invokable operations. Each group of properties notifies through its own
// signal, so a progress tick does not re-evaluate every binding; `changed` fires on every change.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The one AppState is made by the start sequence.")
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY accountChanged)
    Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY accountChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountChanged)
    Q_PROPERTY(QString accountProvider READ accountProvider NOTIFY accountChanged)
    Q_PROPERTY(bool isSample READ isSample NOTIFY accountChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY accountChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY statusChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY statusChanged)
    Q_PROPERTY(bool modelReady READ modelReady NOTIFY modelReadyChanged)
    Q_PROPERTY(QString selectedLabelId READ selectedLabelId NOTIFY selectedLabelChanged)
    Q_PROPERTY(QString selectedLabelName READ selectedLabelName NOTIFY selectedLabelChanged)
    Q_PROPERTY(int syncWindowDays READ syncWindowDays NOTIFY syncWindowDaysChanged)
    Q_PROPERTY(int emailCount READ emailCount NOTIFY emailsChanged)
    Q_PROPERTY(int taskCount READ taskCount NOTIFY tasksChanged)
    Q_PROPERTY(int openTaskCount READ openTaskCount NOTIFY tasksChanged)
    // Whether the task list shows the open tasks by due date instead of the stored order.
    Q_PROPERTY(bool sortByDue READ sortByDue NOTIFY taskSortChanged)
    // Progress of the fetch and of the extraction queue
    Q_PROPERTY(bool fetching READ fetching NOTIFY progressChanged)
    Q_PROPERTY(int fetchedCount READ fetchedCount NOTIFY progressChanged)
    Q_PROPERTY(int fetchTotal READ fetchTotalValue NOTIFY progressChanged)
    Q_PROPERTY(bool hasFetchTotal READ hasFetchTotal NOTIFY progressChanged)
    Q_PROPERTY(bool extracting READ extracting NOTIFY progressChanged)
    Q_PROPERTY(int extractedCount READ extractedCount NOTIFY progressChanged)
    Q_PROPERTY(int tasksFound READ tasksFound NOTIFY progressChanged)
    Q_PROPERTY(int extractFailures READ extractFailures NOTIFY progressChanged)
    Q_PROPERTY(int extractRemaining READ extractRemaining NOTIFY progressChanged)
    Q_PROPERTY(int extractTotal READ extractTotal NOTIFY progressChanged)
    Q_PROPERTY(double tokensPerSecond READ tokensPerSecondValue NOTIFY progressChanged)
    Q_PROPERTY(bool hasTokensPerSecond READ hasTokensPerSecond NOTIFY progressChanged)
    Q_PROPERTY(double secondsPerEmail READ secondsPerEmailValue NOTIFY progressChanged)
    Q_PROPERTY(bool hasSecondsPerEmail READ hasSecondsPerEmail NOTIFY progressChanged)
    Q_PROPERTY(QString lastExtractError READ lastExtractErrorText NOTIFY progressChanged)
    Q_PROPERTY(QString extractFatalError READ extractFatalErrorText NOTIFY progressChanged)

public:
    static inline const QString kSyncWindowDaysKey = QStringLiteral("sync_window_days");
    static inline const QString kExtractorModelKey = QStringLiteral("extractor_model");
    static inline const QString kAcctProviderKey = QStringLiteral("acct_provider");
    static inline const QString kAcctEmailKey = QStringLiteral("acct_email");
    static inline const QString kRefreshTokenKey = QStringLiteral("refresh_token");
    static inline const QString kTaskSortKey = QStringLiteral("task_sort");
    static inline const QString kTaskSortStored = QStringLiteral("stored");
    static inline const QString kTaskSortDue = QStringLiteral("due_date");
    static constexpr int kDefaultSyncWindowDays = 90;

    explicit AppState(std::shared_ptr<AppDb> db, std::shared_ptr<Extractor> extractor, QObject *parent = nullptr);
    // With the extractor of `createExtractor`.
    explicit AppState(std::shared_ptr<AppDb> db, QObject *parent = nullptr);
    ~AppState() override;

    // Start sequence
    QCoro::Task<> init();
    QCoro::Task<> pingModel();

    // Sync pipeline
    QCoro::Task<> connectAndSync(std::shared_ptr<Account> account);
    QCoro::Task<> resync();
    QCoro::Task<> setSyncWindow(int days);
    QCoro::Task<> selectLabel(QString id);
    QCoro::Task<> ensureConnected(bool interactive = true);

    // Session persistence
    QCoro::Task<> restoreSession(SettingsStore &store);
    QCoro::Task<> persistSession();
    QCoro::Task<> clearSession();
    QCoro::Task<> disconnect();

    // Extraction queue
    QCoro::Task<bool> extractPending();
    QCoro::Task<bool> extractWorker(int gen);
    QCoro::Task<> extractOne(EmailMessage email, int gen);
    std::optional<EmailMessage> firstPending() const;
    QCoro::Task<> toggleDone(Task task);
    // The list row of an e-mail of the loaded label (no body), or none.
    std::optional<EmailMessage> emailFor(const QString &id) const;
    // `email` with its body and HTML: read from the database when the row has none. None when
    // the e-mail is no longer stored.
    QCoro::Task<std::optional<EmailMessage>> withBody(EmailMessage email);
    // The text the extractor gets for one e-mail.
    static QString emailText(const EmailMessage &email);

    // Sample inbox
    QCoro::Task<> loadSampleInbox();

    // Task list order and calendar export
    void setSortByDue(bool byDue);
    // Writes the current account's tasks to `path` as an iCalendar file; the outcome goes to the
    // status line.
    QCoro::Task<> exportCalendar(QString path);

    // Headless fetch-only runs turn the extraction worker off: it then ends at once with nothing
    // extracted and the e-mails stay pending for a later run.
    void setExtractionEnabled(bool enabled) { m_extractionEnabled = enabled; }

    // For the screens: each starts its operation through `launch` and reports through the
    // properties and the status line.
    Q_INVOKABLE void connectOAuth(const QString &provider);
    Q_INVOKABLE void connectImap(const QString &provider, const QString &email, const QString &password);
    Q_INVOKABLE void startSampleInbox();
    Q_INVOKABLE void startResync();
    Q_INVOKABLE void startSetSyncWindow(int days);
    Q_INVOKABLE void startSelectLabel(const QString &id);
    Q_INVOKABLE void startDisconnect();
    Q_INVOKABLE void toggleDone(int taskIndex);
    Q_INVOKABLE void startSetSortByDue(bool byDue);
    // `file` is the local file URL a save dialog chose.
    Q_INVOKABLE void startExportCalendar(const QUrl &file);
    // "morvell-tasks.ics" in the documents folder, where the save dialog starts.
    Q_INVOKABLE QUrl defaultExportFile() const;

    // Shared mechanisms
    void setBusy(bool busy, std::optional<QString> text);
    void finishSync(int gen, std::exception_ptr error = nullptr);
    QCoro::Task<> reload();
    // Every database write goes through this chain: one at a time, in request order.
    template <class Op> auto dbWrite(Op op) -> decltype(op()) { return m_writeChain.enqueue(std::move(op)); }
    // Runs an operation nobody awaits. It does not start once the state is gone, and an error that
    // escapes it becomes the status line instead of vanishing.
    template <class Op> void launch(Op op) { runLaunched(QPointer<AppState>(this), std::move(op)); }

    // Read access for screens and tests
    AppDb &db() const { return *m_db; }
    Extractor &extractor() const { return *m_extractor; }
    const std::shared_ptr<Account> &account() const { return m_account; }
    const std::shared_ptr<EmailSource> &source() const { return m_source; }
    const QList<EmailMessage> &emails() const { return m_emails; }
    const QList<Task> &tasks() const { return m_tasks; }
    const QList<MailLabel> &labels() const { return m_labels; }
    const std::optional<QString> &status() const { return m_status; }
    int generation() const { return m_generation; }
    int extractFailures() const { return m_extractFailures; }
    bool hasInFlightSync() const { return bool(m_inFlightSync); }

    bool hasAccount() const { return bool(m_account); }
    QString accountLabel() const;
    QString accountEmail() const;
    QString accountProvider() const;
    bool isSample() const { return m_account && m_account->isSample; }
    bool busy() const { return m_busy; }
    QString statusText() const { return m_status.value_or(QString()); }
    bool hasStatus() const { return m_status.has_value(); }
    bool modelReady() const { return m_modelReady; }
    bool connected() const { return m_connected; }
    QString selectedLabelId() const { return m_selectedLabelId; }
    QString selectedLabelName() const;
    int syncWindowDays() const { return m_syncWindowDays; }
    int emailCount() const { return int(m_emails.size()); }
    int taskCount() const { return int(m_tasks.size()); }
    int openTaskCount() const;
    bool sortByDue() const { return m_sortByDue; }
    bool fetching() const { return m_fetching; }
    int fetchedCount() const { return m_fetchedCount; }
    const std::optional<int> &fetchTotal() const { return m_fetchTotal; }
    int fetchTotalValue() const { return m_fetchTotal.value_or(-1); }
    bool hasFetchTotal() const { return m_fetchTotal.has_value(); }
    bool extracting() const { return m_extracting; }
    bool workerRunning() const { return m_workerRunning; }
    int extractedCount() const { return m_extractedCount; }
    int tasksFound() const { return m_tasksFound; }
    int extractRemaining() const;
    int extractTotal() const { return m_extractedCount + extractRemaining(); }
    const std::optional<double> &tokensPerSecond() const { return m_tokensPerSecond; }
    const std::optional<double> &secondsPerEmail() const { return m_secondsPerEmail; }
    double tokensPerSecondValue() const { return m_tokensPerSecond.value_or(0.0); }
    bool hasTokensPerSecond() const { return m_tokensPerSecond.has_value(); }
    double secondsPerEmailValue() const { return m_secondsPerEmail.value_or(0.0); }
    bool hasSecondsPerEmail() const { return m_secondsPerEmail.has_value(); }
    const std::exception_ptr &lastExtractError() const { return m_lastExtractError; }
    QString lastExtractErrorText() const;
    const std::optional<QString> &extractFatalError() const { return m_extractFatalError; }
    QString extractFatalErrorText() const { return m_extractFatalError.value_or(QString()); }
    const QSet<QString> &failedIds() const { return m_failedIds; }

Q_SIGNALS:
    void changed();
    void accountChanged();
    void statusChanged();
    void modelReadyChanged();
    void selectedLabelChanged();
    void syncWindowDaysChanged();
    void emailsChanged();
    void tasksChanged();
    void labelsChanged();
    void progressChanged();
    void taskSortChanged();

protected:
    enum Change {
        AccountChange = 1 << 0,
        StatusChange = 1 << 1,
        ModelReadyChange = 1 << 2,
        SelectedLabelChange = 1 << 3,
        SyncWindowChange = 1 << 4,
        EmailsChange = 1 << 5,
        TasksChange = 1 << 6,
        LabelsChange = 1 << 7,
        ProgressChange = 1 << 8,
        TaskSortChange = 1 << 9,
        AllChanges = (1 << 10) - 1,
    };
    // Emits the signal of every group in `what`, then `changed`.
    void notify(int what = AllChanges);

private:
    friend class AppStateTestAccess;

    // What one sync runs for, taken once at its start: later checks compare against this, never
    // against fields re-read after an await.
    struct SyncRun {
        int gen = 0;
        quint64 session = 0;
        std::shared_ptr<Account> account;
        std::shared_ptr<EmailSource> source;
    };
    SyncRun captureRun(int gen) const { return {gen, m_session, m_account, m_source}; }
    // True while nothing newer has started and the run's account has not been disconnected.
    bool isCurrent(const SyncRun &run) const { return run.gen == m_generation && run.session == m_session; }

    QCoro::Task<bool> fetchAndExtract(SyncRun run);
    QCoro::Task<> fetchCurrentLabel(SyncRun run);
    // Stores the mailbox's UIDVALIDITY, dropping its rows when it changed; true when rows stored
    // under an unknown one must be checked against what comes again.
    QCoro::Task<bool> recordUidValidity(SyncRun run, QString mailbox, std::optional<qint64> recorded, qint64 current,
                                        bool hadIds);
    // Runs a sync body as the in-flight sync and writes its final line.
    QCoro::Task<> runSyncBody(SyncRun run, QCoro::Task<> body);
    QCoro::Task<> connectBody(SyncRun run);
    QCoro::Task<> fetchBody(SyncRun run);

    void setAccount(std::shared_ptr<Account> account);
    void setLabels(QList<MailLabel> labels);
    // Brings one stored row into the lists, as a full reload would show it, without re-reading
    // the whole label.
    QCoro::Task<> reloadEmail(QString id);
    QCoro::Task<> reloadTaskFor(QString emailId);
    // Shows a label's list read before, with the account's tasks read now, as `reload` would.
    QCoro::Task<> showStoredList(QList<EmailMessage> emails);
    void reportEscapedError(const std::exception_ptr &error);
    // The final line of an operation that may run beside a sync: that sync keeps `busy`.
    void showOutcome(const QString &text);

    template <class Op> static QCoro::Task<> runLaunched(QPointer<AppState> self, Op op)
    {
        if (!self)
            co_return;
        try {
            co_await op();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (self)
                self->reportEscapedError(error);
        }
    }

    const std::shared_ptr<AppDb> m_db;
    const std::shared_ptr<Extractor> m_extractor;
    std::shared_ptr<Account> m_account;
    std::shared_ptr<EmailSource> m_source;
    QList<EmailMessage> m_emails;
    // False while `m_emails` was emptied by a label change and not yet read back from the
    // database; the next stored e-mail then reads the whole label.
    bool m_emailsLoaded = false;
    QList<Task> m_tasks;
    QList<MailLabel> m_labels;
    QString m_selectedLabelId = QStringLiteral("INBOX");
    int m_syncWindowDays = kDefaultSyncWindowDays;
    bool m_sortByDue = false;
    bool m_busy = false;
    std::optional<QString> m_status;
    bool m_modelReady = false;
    bool m_connected = false;
    int m_generation = 0;
    // Moves on whenever the account is replaced or disconnected: work of an earlier account
    // stores nothing more.
    quint64 m_session = 0;
    int m_unsentChanges = 0;
    std::shared_ptr<Latch> m_inFlightSync;
    SerialChain m_writeChain;

    // Progress of the fetch and of the extraction queue
    bool m_fetching = false;
    bool m_fetchStreamOpen = false;
    int m_fetchedCount = 0;
    std::optional<int> m_fetchTotal;
    bool m_extracting = false;
    bool m_workerRunning = false;
    int m_extractedCount = 0;
    int m_tasksFound = 0;
    std::optional<double> m_tokensPerSecond;
    std::optional<double> m_secondsPerEmail;
    int m_extractFailures = 0;
    std::exception_ptr m_lastExtractError;
    std::optional<QString> m_extractFatalError;
    QSet<QString> m_failedIds;
    bool m_extractionEnabled = true;
};

} // namespace morvell
