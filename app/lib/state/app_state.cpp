#include "app_state.h"

#include "core/errors.h"
#include "core/log.h"
#include "export/ical_file.h"
#include "oauth/oauth_clients.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "state/backends.h"

#include <QDir>
#include <QFileInfo>

namespace morvell {

AppState::AppState(std::shared_ptr<AppDb> db, std::shared_ptr<Extractor> extractor, QObject *parent)
    : QObject(parent), m_context(std::make_unique<StateContext>(std::move(db))),
      m_session(std::make_unique<AccountSession>(*m_context, this)),
      m_search(std::make_unique<MailSearch>(*m_context, this)),
      m_lists(std::make_unique<MailLists>(*m_context, *m_search, this)),
      m_queue(std::make_unique<ExtractionQueue>(*m_context, std::move(extractor), *m_lists, this)),
      m_sync(std::make_unique<SyncController>(*m_context, *m_session, *m_lists, *m_queue, this)),
      m_live(std::make_unique<LiveController>(*m_context, *m_session, *m_lists, *m_sync, this)),
      m_taskApp(std::make_unique<TaskApp>(*m_context, *m_session, *m_lists, this)),
      m_reminders(std::make_unique<Reminders>(*m_context, *m_session, *m_lists, this)),
      m_sample(*m_context, *m_session, *m_lists, *m_sync)
{
    wireTaskApp();
    m_context->setErrorSink(
        [sync = m_sync.get()](const std::exception_ptr &error) { sync->reportEscapedError(error); });
}

void AppState::wireTaskApp()
{
    // Whatever may have changed the tasks: a sync or live update, an extraction run, a tick.
    TaskApp *taskApp = m_taskApp.get();
    connect(m_sync.get(), &SyncController::syncSucceeded, taskApp, &TaskApp::requestPass);
    connect(m_live.get(), &LiveController::updated, taskApp, &TaskApp::requestPass);
    connect(m_lists.get(), &MailLists::taskDoneToggled, taskApp, &TaskApp::requestPass);
    connect(m_queue.get(), &ExtractionQueue::progressChanged, taskApp,
            [taskApp, queue = m_queue.get(), extracting = false]() mutable {
                if (std::exchange(extracting, queue->extracting()) && !extracting)
                    taskApp->requestPass();
            });
    connect(m_reminders.get(), &Reminders::settingsChanged, taskApp, [taskApp, reminders = m_reminders.get()] {
        // The to-dos carry the reminder: they are written again.
        taskApp->setReminder(reminders->reminderTime());
        taskApp->requestPass();
    });
    // "Open" on a reminder does what it does on a new task's announcement.
    connect(m_reminders.get(), &Reminders::taskOpenRequested, m_live.get(), &LiveController::taskOpenRequested);
}

AppState::AppState(std::shared_ptr<AppDb> db, QObject *parent) : AppState(std::move(db), createExtractor(), parent)
{
}

AppState::~AppState()
{
    // The parts go before the context their launched work reports through.
    m_context->setErrorSink({});
}

QCoro::Task<> AppState::init()
{
    SettingsStore &store = settingsStore();
    // Said before the first wait: screens made while the start runs show the home screen for an
    // account that is coming back, not the connect screen.
    m_session->setRestoring(AccountSession::stored(store).has_value());
    m_session->flush();
    m_sync->restoreWindow(store);
    m_live->restoreSettings(store);
    m_reminders->restoreSettings(store);
    m_taskApp->restoreSettings(store);
    // Only a list order: a value of another type reads as the stored order, never stops the start.
    m_lists->restoreSortByDue(store.value(keys::kTaskSort).toString() == keys::kTaskSortDue);
    m_lists->restoreHideCompleted(store.value(keys::kHideCompleted).toString() == QStringLiteral("on"));

    const QString modelId = extractor().modelId();
    const std::optional<QString> storedModel = store.readText(keys::kExtractorModel);
    if (storedModel && *storedModel != modelId) {
        auto reset = [db = m_context->sharedDb()] { return db->resetExtractions(); };
        co_await dbWrite(reset);
    }
    store.setValue(keys::kExtractorModel, modelId);

    // A restored Gmail or Outlook session refreshes its token with the client the user entered.
    co_await loadUserOAuthClients();
    co_await m_sync->restoreSession(store);
}

QCoro::Task<> AppState::pingModel()
{
    co_await m_queue->pingModel();
}

QCoro::Task<> AppState::shutdown()
{
    // Side by side: neither connection's LOGOUT waits for the other's.
    QCoro::Task<> live = m_live->stop();
    QCoro::Task<> sync = m_sync->shutdown();
    QCoro::Task<> taskApp = m_taskApp->shutdown();
    co_await live;
    co_await sync;
    co_await taskApp;
}

QCoro::Task<> AppState::loadSampleInbox()
{
    co_await m_sample.load();
}

void AppState::startSampleInbox()
{
    launch([this] { return loadSampleInbox(); });
}

QCoro::Task<> AppState::exportCalendar(QString path)
{
    // The account whose tasks the file holds is the one shown when the export was asked for.
    const QString account = m_session->accountLabel();
    try {
        if (account.isEmpty())
            throw Failure(QStringLiteral("no account to export"));
        if (path.isEmpty())
            throw Failure(QStringLiteral("no file chosen"));
        const qsizetype written = co_await exportTasksToFile(m_context->sharedDb(), account, path);
        m_sync->showOutcome(SyncStatus::done(
            QStringLiteral("Exported %1 tasks to %2").arg(written).arg(QDir::toNativeSeparators(path))));
        Q_EMIT calendarExported(path, int(written));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[export] failed: ") + errorText(e));
        m_sync->showOutcome(SyncStatus::error(std::current_exception()));
    }
}

void AppState::startExportCalendar(const QUrl &file)
{
    launch([this, path = file.isLocalFile() ? file.toLocalFile() : QString()] { return exportCalendar(path); });
}

QUrl AppState::defaultExportFile() const
{
    return QUrl::fromLocalFile(QDir(directories().documentsDir()).filePath(QStringLiteral("morvell-tasks.ics")));
}

bool AppState::openFolderOf(const QString &file) const
{
    if (file.isEmpty())
        return false;
    try {
        return urlOpener().open(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
    } catch (const std::exception &e) {
        // Called from the screens, where nothing may escape.
        logLine(QStringLiteral("[export] could not open the folder: ") + errorText(e));
        return false;
    }
}

} // namespace morvell
