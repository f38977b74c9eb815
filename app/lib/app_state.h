#pragma once

#include "core/serial_chain.h"
#include "data/app_db.h"
#include "extract/extractor.h"
#include "models/account.h"
#include "models/email_message.h"
#include "models/mail_label.h"
#include "models/task.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <exception>
#include <memory>
#include <optional>

namespace morvell {

class EmailSource;
class SettingsStore;

// The one observable state object: everything the screens show lives here. Screens read the
// properties and call the invokable operations; every change emits `changed`.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY changed)
    Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY changed)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ statusText NOTIFY changed)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY changed)
    Q_PROPERTY(bool modelReady READ modelReady NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString selectedLabelId READ selectedLabelId NOTIFY changed)
    Q_PROPERTY(int syncWindowDays READ syncWindowDays NOTIFY changed)
    Q_PROPERTY(int emailCount READ emailCount NOTIFY changed)
    Q_PROPERTY(int taskCount READ taskCount NOTIFY changed)
    // Progress of the extraction queue
    Q_PROPERTY(bool extracting READ extracting NOTIFY changed)
    Q_PROPERTY(int extractedCount READ extractedCount NOTIFY changed)
    Q_PROPERTY(int tasksFound READ tasksFound NOTIFY changed)
    Q_PROPERTY(int extractFailures READ extractFailures NOTIFY changed)
    Q_PROPERTY(int extractRemaining READ extractRemaining NOTIFY changed)
    Q_PROPERTY(int extractTotal READ extractTotal NOTIFY changed)
    Q_PROPERTY(QVariant tokensPerSecond READ tokensPerSecondValue NOTIFY changed)
    Q_PROPERTY(QVariant secondsPerEmail READ secondsPerEmailValue NOTIFY changed)
    Q_PROPERTY(QString lastExtractError READ lastExtractErrorText NOTIFY changed)
    Q_PROPERTY(QString extractFatalError READ extractFatalErrorText NOTIFY changed)

public:
    static inline const QString kSyncWindowDaysKey = QStringLiteral("sync_window_days");
    static inline const QString kExtractorModelKey = QStringLiteral("extractor_model");
    static inline const QString kAcctProviderKey = QStringLiteral("acct_provider");
    static inline const QString kAcctEmailKey = QStringLiteral("acct_email");
    static inline const QString kRefreshTokenKey = QStringLiteral("refresh_token");
    static constexpr int kDefaultSyncWindowDays = 90;

    explicit AppState(std::shared_ptr<AppDb> db, std::shared_ptr<Extractor> extractor, QObject *parent = nullptr);
    // With the extractor of `createExtractor`.
    explicit AppState(std::shared_ptr<AppDb> db, QObject *parent = nullptr);
    ~AppState() override;

    // Start sequence
    QCoro::Task<> init();
    QCoro::Task<> pingModel();
    QCoro::Task<> restoreSession(SettingsStore &store);

    // Extraction queue
    QCoro::Task<bool> extractPending();
    QCoro::Task<bool> extractWorker(int gen);
    QCoro::Task<> extractOne(EmailMessage email, int gen);
    std::optional<EmailMessage> firstPending() const;
    QCoro::Task<> toggleDone(Task task);
    std::optional<EmailMessage> emailFor(const QString &id) const;
    // The text the extractor gets for one e-mail.
    static QString emailText(const EmailMessage &email);
    // For the screens: start the operation and let it report through `changed`.
    Q_INVOKABLE void toggleDone(int taskIndex);

    // Sample inbox
    QCoro::Task<> loadSampleInbox();
    Q_INVOKABLE void startSampleInbox();

    // Shared mechanisms
    void setBusy(bool busy, std::optional<QString> text);
    void finishSync(int gen, std::exception_ptr error = nullptr);
    QCoro::Task<> reload();
    // Every database write goes through this chain: one at a time, in request order.
    template<class Op>
    auto dbWrite(Op op) -> decltype(op())
    {
        return m_writeChain.enqueue(std::move(op));
    }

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

    bool hasAccount() const { return bool(m_account); }
    QString accountLabel() const;
    QString accountEmail() const;
    bool busy() const { return m_busy; }
    QString statusText() const { return m_status.value_or(QString()); }
    bool hasStatus() const { return m_status.has_value(); }
    bool modelReady() const { return m_modelReady; }
    bool connected() const { return m_connected; }
    QString selectedLabelId() const { return m_selectedLabelId; }
    int syncWindowDays() const { return m_syncWindowDays; }
    int emailCount() const { return int(m_emails.size()); }
    int taskCount() const { return int(m_tasks.size()); }
    bool extracting() const { return m_extracting; }
    bool workerRunning() const { return m_workerRunning; }
    int extractedCount() const { return m_extractedCount; }
    int tasksFound() const { return m_tasksFound; }
    int extractRemaining() const;
    int extractTotal() const { return m_extractedCount + extractRemaining(); }
    const std::optional<double> &tokensPerSecond() const { return m_tokensPerSecond; }
    const std::optional<double> &secondsPerEmail() const { return m_secondsPerEmail; }
    QVariant tokensPerSecondValue() const { return m_tokensPerSecond ? QVariant(*m_tokensPerSecond) : QVariant(); }
    QVariant secondsPerEmailValue() const { return m_secondsPerEmail ? QVariant(*m_secondsPerEmail) : QVariant(); }
    const std::exception_ptr &lastExtractError() const { return m_lastExtractError; }
    QString lastExtractErrorText() const;
    const std::optional<QString> &extractFatalError() const { return m_extractFatalError; }
    QString extractFatalErrorText() const { return m_extractFatalError.value_or(QString()); }
    const QSet<QString> &failedIds() const { return m_failedIds; }

Q_SIGNALS:
    void changed();

protected:
    void notify() { Q_EMIT changed(); }

private:
    friend class AppStateTestAccess;

    const std::shared_ptr<AppDb> m_db;
    const std::shared_ptr<Extractor> m_extractor;
    std::shared_ptr<Account> m_account;
    std::shared_ptr<EmailSource> m_source;
    QList<EmailMessage> m_emails;
    QList<Task> m_tasks;
    QList<MailLabel> m_labels;
    QString m_selectedLabelId = QStringLiteral("INBOX");
    int m_syncWindowDays = kDefaultSyncWindowDays;
    bool m_busy = false;
    std::optional<QString> m_status;
    bool m_modelReady = false;
    bool m_connected = false;
    int m_generation = 0;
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
};

} // namespace morvell
