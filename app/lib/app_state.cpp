/*
 * Holds the state's derived getters, the batching of change signals, the start steps and the
 * in-place refresh of the e-mail and task lists. `notify` turns change bits into the per-group
 * signals and folds in bits that `setAccount` left pending. `init` checks the stored sync window,
 * the sort setting and the extractor's model id, then restores the session; `pingModel` runs
 * beside it. The reload methods fill `m_emails` and `m_tasks` from the database, and most of them
 * drop their result when the account or label changed during an await. `setBusy`, `finishSync` and
 * `reportEscapedError` write the status line.
 */
#include "app_state.h"

#include "core/errors.h"
#include "core/log.h"
#include "platform/backends_io.h"
#include "platform/services.h"

#include <algorithm>

namespace morvell {

AppState::AppState(std::shared_ptr<AppDb> db, std::shared_ptr<Extractor> extractor, QObject *parent)
    : QObject(parent), m_db(std::move(db)), m_extractor(std::move(extractor))
{
}

// Delegates to the full constructor, with the extractor made by `createExtractor` at construction.
AppState::AppState(std::shared_ptr<AppDb> db, QObject *parent) : AppState(std::move(db), createExtractor(), parent)
{
}

AppState::~AppState() = default;

QString AppState::accountLabel() const
{
    return m_account ? m_account->label() : QString();
}

QString AppState::accountEmail() const
{
    return m_account ? m_account->email : QString();
}

QString AppState::accountProvider() const
{
    return m_account ? providerName(m_account->provider) : QString();
}

QString AppState::selectedLabelName() const
{
    for (const MailLabel &label : m_labels) {
        if (label.id == m_selectedLabelId)
            return label.name;
    }
    // A selected id missing from `m_labels`, for example while no labels have been loaded yet,
    // shows as the inbox's name.
    return MailLabel::inbox().name;
}

int AppState::openTaskCount() const
{
    return int(std::count_if(m_tasks.cbegin(), m_tasks.cend(), [](const Task &t) { return !t.done; }));
}

void AppState::notify(int what)
{
    // Pending bits are merged and cleared here, so after `setAccount`, `notify(StatusChange)`
    // emits both `accountChanged` and `statusChanged`; `changed` fires even when no bit is set.
    what |= std::exchange(m_unsentChanges, 0);
    if (what & AccountChange)
        Q_EMIT accountChanged();
    if (what & StatusChange)
        Q_EMIT statusChanged();
    if (what & ModelReadyChange)
        Q_EMIT modelReadyChanged();
    if (what & SelectedLabelChange)
        Q_EMIT selectedLabelChanged();
    if (what & SyncWindowChange)
        Q_EMIT syncWindowDaysChanged();
    if (what & EmailsChange)
        Q_EMIT emailsChanged();
    if (what & TasksChange)
        Q_EMIT tasksChanged();
    if (what & LabelsChange)
        Q_EMIT labelsChanged();
    if (what & ProgressChange)
        Q_EMIT progressChanged();
    if (what & TaskSortChange)
        Q_EMIT taskSortChanged();
    Q_EMIT changed();
}

void AppState::setAccount(std::shared_ptr<Account> account)
{
    if (account == m_account)
        return;
    m_account = std::move(account);
    // Moving the session makes `isCurrent` false for every run captured under the previous
    // account; the same pointer returns early and keeps the session.
    ++m_session;
    // Reaches the screens with the next notification, together with what comes with it.
    m_unsentChanges |= AccountChange;
}

void AppState::setLabels(QList<MailLabel> labels)
{
    m_labels = std::move(labels);
    // The selected label's name is looked up in `m_labels`, so it may change with them.
    notify(LabelsChange | SelectedLabelChange);
}

void AppState::reportEscapedError(const std::exception_ptr &error)
{
    logLine(QStringLiteral("[state] operation failed: ") + errorText(error));
    const QString text = QStringLiteral("Error: ") + errorText(error);
    // A running sync still owns `busy` and writes its own final line later.
    if (m_inFlightSync) {
        m_status = text;
        notify(StatusChange);
    } else {
        setBusy(false, text);
    }
}

QCoro::Task<> AppState::init()
{
    SettingsStore &store = settingsStore();

    const int days = store.readInt(kSyncWindowDaysKey).value_or(kDefaultSyncWindowDays);
    // Only 30, 90 and 180 are accepted: a stored 60 becomes the default of 90.
    m_syncWindowDays = (days == 30 || days == 90 || days == 180) ? days : kDefaultSyncWindowDays;
    // Only a list order: a value of another type reads as the stored order, never stops the start.
    m_sortByDue = store.value(kTaskSortKey).toString() == kTaskSortDue;

    const QString modelId = m_extractor->modelId();
    const std::optional<QString> storedModel = store.readText(kExtractorModelKey);
    // Extractions are reset only when a different model id was stored before; with none stored
    // they are kept. The reset is queued on the write chain with every other write.
    if (storedModel && *storedModel != modelId) {
        auto reset = [db = m_db] { return db->resetExtractions(); };
        co_await dbWrite(reset);
    }
    store.setValue(kExtractorModelKey, modelId);

    co_await restoreSession(store);
}

QCoro::Task<> AppState::pingModel()
{
    // An exception from `ready` leaves this before `notify`, and `startAppState` rethrows it.
    m_modelReady = co_await m_extractor->ready();
    notify(ModelReadyChange);
}

void AppState::setBusy(bool busy, std::optional<QString> text)
{
    m_busy = busy;
    m_status = std::move(text);
    // Clearing `busy` also ends both progress phases, so the screens show neither a fetch nor an
    // extraction afterwards.
    if (!busy) {
        m_fetching = false;
        m_extracting = false;
    }
    notify(StatusChange | ProgressChange);
}

void AppState::finishSync(int gen, std::exception_ptr error)
{
    // A sync superseded by a newer generation writes no final line, so it cannot overwrite the
    // newer run's status.
    if (gen != m_generation)
        return;
    QString text;
    // The checks run in priority order: a sync error, then a fatal extraction error, then a count
    // of failures. For example, 2 failures with 5 tasks give "Error: 2 extraction(s) failed (will
    // retry next sync). 5 tasks so far. (…)".
    if (error) {
        text = QStringLiteral("Error: ") + errorText(error);
    } else if (m_extractFatalError) {
        text = QStringLiteral("Error: ") + *m_extractFatalError;
    } else if (m_extractFailures > 0) {
        text = QStringLiteral("Error: %1 extraction(s) failed (will retry next sync). %2 tasks so far. (%3)")
                   .arg(m_extractFailures)
                   .arg(m_tasks.size())
                   .arg(m_lastExtractError ? errorText(m_lastExtractError) : QStringLiteral("null"));
    } else {
        text = QStringLiteral("%1 tasks from %2 emails.").arg(m_tasks.size()).arg(m_emails.size());
    }
    setBusy(false, text);
}

QCoro::Task<> AppState::reload()
{
    if (!m_account)
        co_return;
    const QString key = m_account->label();
    const QString label = m_selectedLabelId;
    m_emails = co_await m_db->emails(key, label);
    m_emailsLoaded = true;
    m_tasks = co_await m_db->tasks(key);
    notify(EmailsChange | TasksChange | ProgressChange);
}

QCoro::Task<> AppState::showStoredList(QList<EmailMessage> emails)
{
    // E-mails are shown at once; the tasks read afterwards are kept only while the same account is
    // still set.
    const std::shared_ptr<Account> account = m_account;
    m_emails = std::move(emails);
    m_emailsLoaded = true;
    QList<Task> tasks = co_await m_db->tasks(account->label());
    if (account != m_account)
        co_return;
    m_tasks = std::move(tasks);
    notify(EmailsChange | TasksChange | ProgressChange);
}

// The list order of the emails query: newest date text first, then id.
static bool emailBefore(const EmailMessage &a, const QString &aDate, const EmailMessage &b, const QString &bDate)
{
    // ISO-8601 text compares like the time, so the greater text comes first; equal dates put the
    // smaller id first.
    if (aDate != bDate)
        return aDate > bDate;
    return a.id < b.id;
}

QCoro::Task<> AppState::reloadEmail(QString id)
{
    if (!m_account)
        co_return;
    // A list emptied by a label change cannot place a single row, so the whole label is read
    // instead.
    if (!m_emailsLoaded) {
        co_await reload();
        co_return;
    }
    const std::shared_ptr<Account> account = m_account;
    const QString label = m_selectedLabelId;
    std::optional<EmailMessage> row = co_await m_db->email(id);
    // A label switch or another account meanwhile re-reads its own list.
    if (account != m_account || label != m_selectedLabelId || !m_emailsLoaded)
        co_return;
    if (row) {
        // A list row, as the label's list query gives it.
        row->body = QString();
        row->html = QString();
    }

    // The old copy goes even when the row is gone or now belongs to another label, so it
    // disappears from the list.
    m_emails.removeIf([&id](const EmailMessage &e) { return e.id == id; });
    if (row && row->account == account->label() && row->label == label) {
        const QString date = row->date.toIso8601();
        // `partition_point` relies on `m_emails` already being in `emailBefore` order; the row
        // goes after every row that sorts before it.
        auto at = std::partition_point(m_emails.begin(), m_emails.end(), [&](const EmailMessage &e) {
            return emailBefore(e, e.date.toIso8601(), *row, date);
        });
        m_emails.insert(at, *row);
    }
    notify(EmailsChange | ProgressChange);
}

QCoro::Task<> AppState::reloadTaskFor(QString emailId)
{
    if (!m_account)
        co_return;
    const std::shared_ptr<Account> account = m_account;
    const std::optional<Task> row = co_await m_db->taskForEmail(emailId);
    if (account != m_account)
        co_return;

    m_tasks.removeIf([&emailId](const Task &t) { return t.emailId == emailId; });
    // A row that is not a task, or that belongs to another account, is only removed.
    if (row && row->isTask && row->account == account->label()) {
        // The tasks query's order: open before done, then newest id first.
        auto at = std::partition_point(m_tasks.begin(), m_tasks.end(), [&](const Task &t) {
            if (t.done != row->done)
                return !t.done;
            // A task without an id counts as id 0, so it sorts after every task with an id.
            return t.id.value_or(0) > row->id.value_or(0);
        });
        m_tasks.insert(at, *row);
    }
    notify(TasksChange | ProgressChange);
}

} // namespace morvell
