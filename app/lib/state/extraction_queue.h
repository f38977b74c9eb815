#pragma once

#include "core/latch.h"
#include "extract/extractor.h"
#include "models/email_message.h"
#include "state/mail_lists.h"
#include "state/state_context.h"
#include "state/sync_run.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <exception>
#include <memory>
#include <optional>

namespace morvell {

// Runs the extractor over the pending e-mails of the listed label and keeps the counters, failures
// and speed figures of that run. As many e-mails are in flight as the extractor runs together
// (its sequences share one model); each answer is stored as soon as it is complete.
class ExtractionQueue : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool modelReady READ modelReady NOTIFY modelReadyChanged)
    Q_PROPERTY(bool extracting READ extracting NOTIFY progressChanged)
    Q_PROPERTY(bool loadingModel READ loadingModel NOTIFY progressChanged)
    Q_PROPERTY(int extractedCount READ extractedCount NOTIFY progressChanged)
    Q_PROPERTY(int tasksFound READ tasksFound NOTIFY progressChanged)
    Q_PROPERTY(int extractFailures READ extractFailures NOTIFY progressChanged)
    Q_PROPERTY(int extractRemaining READ extractRemaining NOTIFY progressChanged)
    Q_PROPERTY(int extractTotal READ extractTotal NOTIFY progressChanged)
    Q_PROPERTY(QString lastExtractError READ lastExtractErrorText NOTIFY progressChanged)
    Q_PROPERTY(QString extractFatalError READ extractFatalErrorText NOTIFY progressChanged)

public:
    ExtractionQueue(StateContext &context, std::shared_ptr<Extractor> extractor, MailLists &lists,
                    QObject *parent = nullptr);

    // The text the extractor gets for one e-mail.
    static QString emailText(const EmailMessage &email);

    Extractor &extractor() const { return *m_extractor; }
    QCoro::Task<> pingModel();
    // Extracts until nothing is pending (and the fetch stream is closed), the run is overtaken or
    // storage fails; false when an extraction failed or the model is not usable. A worker of an
    // earlier run is let stop at its next check and this run then takes its turn; a second call
    // for the run being worked on returns true at once.
    QCoro::Task<bool> run(SyncRun run);
    QCoro::Task<> extractOne(EmailMessage email, SyncRun run);
    // The next e-mail to extract: the first of the list neither extracted, failed nor in flight.
    std::optional<EmailMessage> firstPending() const;
    // While open, a worker that finds nothing pending waits for the fetch to store more.
    void setFetchStreamOpen(bool open) { m_fetchStreamOpen = open; }
    // Headless fetch-only runs turn the worker off: it then ends at once with nothing extracted.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // The run is over for the screens (busy went off).
    void settle()
    {
        m_extracting = false;
        Q_EMIT progressChanged();
    }

    bool modelReady() const { return m_modelReady; }
    bool extracting() const { return m_extracting; }
    // The model is being read into memory before the first extraction of a run.
    bool loadingModel() const { return m_loadingModel; }
    bool workerRunning() const { return m_workerRunning; }
    int extractedCount() const { return m_extractedCount; }
    int tasksFound() const { return m_tasksFound; }
    int extractFailures() const { return m_extractFailures; }
    int extractRemaining() const;
    int extractTotal() const { return m_extractedCount + extractRemaining(); }
    // The e-mails of the listed label: the scale the progress figures share.
    int emailCount() const { return m_lists.emailCount(); }
    const std::optional<double> &tokensPerSecond() const { return m_tokensPerSecond; }
    const std::optional<double> &secondsPerEmail() const { return m_secondsPerEmail; }
    const std::exception_ptr &lastExtractError() const { return m_lastExtractError; }
    QString lastExtractErrorText() const;
    const std::optional<QString> &extractFatalError() const { return m_extractFatalError; }
    QString extractFatalErrorText() const { return m_extractFatalError.value_or(QString()); }
    const QSet<QString> &failedIds() const { return m_failedIds; }

Q_SIGNALS:
    void modelReadyChanged();
    void progressChanged();

private:
    friend class StateTestAccess;
    void setModelReady(bool ready);
    // One of the run's loops: takes the next pending e-mail, extracts it, and so on.
    QCoro::Task<> lane(SyncRun run);

    StateContext &m_context;
    const std::shared_ptr<Extractor> m_extractor;
    MailLists &m_lists;
    bool m_modelReady = false;
    bool m_enabled = true;
    bool m_fetchStreamOpen = false;
    bool m_extracting = false;
    bool m_loadingModel = false;
    bool m_workerRunning = false;
    // The run the worker serves, and its end, which a newer run waits for.
    int m_workerGen = 0;
    quint64 m_workerSession = 0;
    std::shared_ptr<Latch> m_workerEnded;
    int m_extractedCount = 0;
    int m_tasksFound = 0;
    int m_extractFailures = 0;
    std::optional<double> m_tokensPerSecond;
    std::optional<double> m_secondsPerEmail;
    std::exception_ptr m_lastExtractError;
    std::optional<QString> m_extractFatalError;
    QSet<QString> m_failedIds;
    QSet<QString> m_replacedIds;
    QSet<QString> m_inFlight;
};

} // namespace morvell
