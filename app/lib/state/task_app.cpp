/*
 * Keeps the task app (CalDAV) account and runs its sync passes. Setup goes through test, then use
 * or createList, then adopt, which stores the password, writes the settings and hands the account
 * to takeAccount. Passes run one at a time: requestPass arms the single-shot timer, or sets
 * m_again while a pass runs, and runPass holds a RunToken that cancelRun marks when either account
 * changes or the program closes. Every database write of a pass goes through the context's write
 * chain and is dropped once that token is cancelled. A failure retries after the backoff, a
 * refused login stops passes until the account is set again, and the minute timer re-emits
 * statusChanged so the "min ago" line keeps counting.
 */
#include "task_app.h"

#include "core/errors.h"
#include "core/log.h"
#include "platform/services.h"
#include "platform/settings_store.h"

#include <QCoro/QCoroSignal>

namespace morvell {

namespace {

// A Failure gives its bare message; any other exception gives the text errorText makes of it.
QString messageOf(const std::exception &e)
{
    if (const auto *failure = dynamic_cast<const Failure *>(&e))
        return failure->message();
    return errorText(e);
}

} // namespace

TaskApp::TaskApp(StateContext &context, AccountSession &session, MailLists &lists, QObject *parent)
    : QObject(parent), m_context(context), m_session(session), m_lists(lists)
{
    m_timer.setSingleShot(true);
    m_minute.setInterval(std::chrono::minutes(1));
    connect(&m_minute, &QTimer::timeout, this, &TaskApp::statusChanged);
    // Each timeout launches one pass; runPass itself refuses when a pass is already running.
    connect(&m_timer, &QTimer::timeout, this, [this] { m_context.launch(this, [this] { return runPass(); }); });
    // A pass at start (the saved account comes back) and for every other mail account.
    connect(&m_session, &AccountSession::accountChanged, this, [this] {
        // A sample session counts as no account: the empty label makes requestPass and runPass
        // start nothing.
        const QString label = m_session.isSample() ? QString() : m_session.accountLabel();
        if (label == m_accountLabel)
            return;
        // The running pass belongs to the old label, so its token is cancelled and its remaining
        // writes fail in writeFor.
        cancelRun();
        m_accountLabel = label;
        // The line speaks of this account's passes only.
        m_lastSynced = {};
        // A Refused phase stays as it is, and requestPass keeps starting nothing until takeAccount
        // sets the phase again.
        if (configured() && m_phase != Phase::Refused)
            setPhase(label.isEmpty() ? Phase::Off : Phase::Waiting);
        requestPass();
    });
}

TaskApp::~TaskApp()
{
    cancelRun();
}

void TaskApp::restoreSettings(SettingsStore &store)
{
    // A value of another type reads as not set up: the user sets it up again.
    auto text = [&store](const QString &key) { return store.value(key).toString(); };
    m_server = text(kServerKey);
    m_user = text(kUserKey);
    m_collection = text(kCollectionKey);
    // The password is not read here: runPass reads it from the secure store when m_password is
    // empty.
    setPhase(configured() ? Phase::Waiting : Phase::Off);
    Q_EMIT accountChanged();
}

QStringList TaskApp::foundNames() const
{
    QStringList names;
    // The names follow m_found in the same order as foundUrls, so an index picks the same list in
    // both.
    for (const CaldavCollection &found : m_found)
        names << (found.displayName.isEmpty() ? found.url : found.displayName);
    return names;
}

QStringList TaskApp::foundUrls() const
{
    QStringList urls;
    for (const CaldavCollection &found : m_found)
        urls << found.url;
    return urls;
}

// The minute timer runs from Synced on and keeps running through the next Syncing, so the old "min
// ago" still refreshes during a pass; any other phase stops it. The error is cleared unless one is
// given.
void TaskApp::setPhase(Phase phase, QString error)
{
    m_phase = phase;
    m_error = std::move(error);
    if (m_phase == Phase::Synced)
        m_minute.start();
    else if (m_phase != Phase::Syncing)
        m_minute.stop();
    Q_EMIT statusChanged();
}

void TaskApp::endSetup(QString error)
{
    m_testing = false;
    m_setupError = std::move(error);
    Q_EMIT setupChanged();
}

void TaskApp::cancelRun()
{
    // m_again is cleared too, so a request made for the old account does not start another pass.
    // m_running stays set until runPass itself ends.
    if (m_run)
        m_run->cancelled = true;
    m_run.reset();
    m_again = false;
}

QCoro::Task<> TaskApp::test(QString url, QString user, QString password)
{
    // A second test while one runs is ignored, and so is use until this one ends.
    if (m_testing)
        co_return;
    m_testing = true;
    m_found.clear();
    m_home.clear();
    m_tested.reset();
    m_setupError.clear();
    Q_EMIT setupChanged();
    try {
        CaldavAccount account{url.trimmed(), user.trimmed(), password, {}};
        if (account.url.isEmpty() || account.user.isEmpty() || account.password.isEmpty())
            throw Failure(QStringLiteral("Fill in the server address, the user name and the app password."));
        const auto client = std::make_shared<CaldavClient>(account);
        const QList<CaldavCollection> found = co_await client->discover(account.url);
        // No home found and exactly one collection: the address named a task list, which is
        // adopted at once, and takeAccount ends the setup.
        if (client->homes().isEmpty() && found.size() == 1) {
            // The address of a task list itself.
            if (!found.first().holdsTasks)
                throw Failure(QStringLiteral("%1 is a calendar that cannot hold tasks (VTODO); choose a task list")
                                  .arg(found.first().url));
            co_await adopt(account, found.first().url);
            co_return;
        }
        if (found.isEmpty() && client->homes().isEmpty())
            throw Failure(QStringLiteral("No task lists found at %1; give a task list's address").arg(account.url));
        m_found = found;
        // Only the first home is kept; createList builds its address from it.
        m_home = client->homes().value(0);
        m_tested = account;
        endSetup({});
    } catch (const std::exception &e) {
        endSetup(messageOf(e));
    }
}

QCoro::Task<> TaskApp::use(QString collection)
{
    // Use needs a tested account, so the address, user and password are the ones that discover
    // accepted.
    if (!m_tested || m_testing)
        co_return;
    m_testing = true;
    Q_EMIT setupChanged();
    try {
        const CaldavAccount account = *m_tested;
        CaldavClient client(account);
        const std::optional<CaldavCollection> found = co_await client.collection(collection);
        if (found && !found->holdsTasks)
            throw Failure(
                QStringLiteral("%1 is a calendar that cannot hold tasks (VTODO); choose a task list").arg(collection));
        // A missing collection is created under kNewListName; the adopted address is the resolved
        // one, passed through collectionUrl.
        if (!found)
            co_await client.makeCalendar(collection, kNewListName);
        co_await adopt(account, morvell::collectionUrl(client.resolve(collection).toString()));
    } catch (const std::exception &e) {
        endSetup(messageOf(e));
    }
}

QCoro::Task<> TaskApp::createList()
{
    if (m_home.isEmpty())
        co_return;
    // A list of that name made before is taken again rather than doubled.
    co_await use(morvell::collectionUrl(m_home) + QStringLiteral("morvell-tasks/"));
}

QCoro::Task<> TaskApp::adopt(CaldavAccount account, QString collection)
{
    // The secret first: a settings file that names an account always has its password stored.
    co_await secureStore().write(kPasswordKey, account.password);
    SettingsStore &store = settingsStore();
    store.setValue(kServerKey, account.url);
    store.setValue(kUserKey, account.user);
    store.setValue(kCollectionKey, collection);
    // takeAccount also ends the setup, and requestPass then schedules the first pass after
    // m_pause.
    takeAccount(account.url, account.user, collection, account.password);
    requestPass();
}

void TaskApp::takeAccount(QString server, QString user, QString collection, std::optional<QString> password)
{
    // The pending pass, its backoff and the setup results belong to the previous account. A
    // nullopt password makes the next pass read it from the secure store.
    cancelRun();
    m_timer.stop();
    m_backoff.reset();
    m_found.clear();
    m_home.clear();
    m_tested.reset();
    m_server = std::move(server);
    m_user = std::move(user);
    m_collection = std::move(collection);
    m_password = std::move(password);
    m_lastSynced = {};
    setPhase(configured() ? Phase::Waiting : Phase::Off);
    Q_EMIT accountChanged();
    endSetup({});
}

QCoro::Task<> TaskApp::disconnect()
{
    // The settings go before the password, the reverse of adopt, so a settings file that names an
    // account never lacks its password.
    SettingsStore &store = settingsStore();
    for (const QString &key : {kServerKey, kUserKey, kCollectionKey})
        store.remove(key);
    takeAccount({}, {}, {}, std::nullopt);
    auto forget = [db = m_context.sharedDb()] { return db->forgetCalendars(); };
    // The forget goes through the write chain, after writes already queued; writes the cancelled
    // pass still queues throw in writeFor.
    co_await m_context.dbWrite(forget);
    co_await secureStore().remove(kPasswordKey);
}

QCoro::Task<> TaskApp::shutdown()
{
    // m_closed makes requestPass and runPass refuse from now on; a running pass is cancelled and
    // emits passFinished when it ends.
    m_closed = true;
    cancelRun();
    m_timer.stop();
    m_minute.stop();
    if (m_running)
        co_await qCoro(this, &TaskApp::passFinished);
}

void TaskApp::requestPass()
{
    // Nothing runs when closed, not set up, without a mail account, or after a refused login.
    if (m_closed || !configured() || m_accountLabel.isEmpty() || m_phase == Phase::Refused)
        return;
    if (m_running) {
        m_again = true;
        return;
    }
    // A request while the pause (or the wait after a failure) runs joins the pass it ends in.
    if (!m_timer.isActive())
        m_timer.start(m_pause);
}

namespace {

// Runs a pass's write unless its run was cancelled meanwhile (the account went): what the pass
// still had to store must not bring back what the disconnect removed.
QCoro::Task<> writeFor(std::shared_ptr<const bool> cancelled, std::function<QCoro::Task<>()> op)
{
    // Throwing lands in runPass's catch, where the cancelled token keeps the phase and the retry
    // untouched.
    if (*cancelled)
        throw Failure(QStringLiteral("the task app account changed during the pass"));
    co_await op();
}

} // namespace

QCoro::Task<> TaskApp::runPass()
{
    if (m_running) {
        m_again = true;
        co_return;
    }
    // The label and the task app account are captured before any await; a change meanwhile cancels
    // this run rather than changing what it uses.
    const QString account = m_accountLabel;
    if (m_closed || !configured() || account.isEmpty())
        co_return;
    // What the pass relies on, as it is now: a disconnect meanwhile cancels the run instead.
    CaldavAccount caldav{m_collection, m_user, m_password.value_or(QString()), {}};
    m_running = true;
    m_timer.stop();
    const auto token = std::make_shared<RunToken>();
    m_run = token;
    // The flag shares ownership of the token, so writes still queued after cancelRun drops m_run
    // read a live flag.
    const std::shared_ptr<const bool> cancelled(token, &token->cancelled);
    setPhase(Phase::Syncing);
    bool retry = false;
    try {
        if (caldav.password.isEmpty()) {
            std::optional<QString> stored = co_await secureStore().read(kPasswordKey);
            if (token->cancelled)
                throw Failure(QStringLiteral("cancelled"));
            if (!stored || stored->isEmpty())
                throw LoginRefused(QStringLiteral("the task app's password is missing; connect it again"));
            m_password = *stored;
            caldav.password = *stored;
        }
        CaldavSyncOptions options;
        options.reminder = m_reminder;
        options.now = m_now;
        // Every write of syncTasks goes through the context's dbWrite chain, wrapped so it checks
        // the cancelled flag when its turn comes.
        options.write = [context = &m_context, cancelled](std::function<QCoro::Task<>()> op) {
            return context->dbWrite([cancelled, op = std::move(op)] { return writeFor(cancelled, op); });
        };
        auto passing = syncTasks(m_context.sharedDb(), account, std::move(caldav), std::move(options));
        const CaldavSyncCounts counts = co_await passing;
        // A cancelled pass publishes nothing: the counts and time belong to an account that is no
        // longer shown.
        if (!token->cancelled) {
            m_lastCounts = counts;
            m_lastSynced = now();
            m_backoff.reset();
            setPhase(Phase::Synced);
            // Done marks ticked in the task app: only their rows change.
            for (const QString &emailId : counts.pulledEmails)
                co_await m_lists.reloadTaskFor(emailId);
        }
    } catch (const LoginRefused &e) {
        if (!token->cancelled) {
            logLine(QStringLiteral("[caldav] ") + e.message());
            setPhase(Phase::Refused, e.message());
        }
    } catch (const std::exception &e) {
        if (!token->cancelled) {
            logLine(QStringLiteral("[caldav] pass failed: ") + messageOf(e));
            setPhase(Phase::Failed, messageOf(e));
            retry = true;
        }
    }
    m_running = false;
    if (token->cancelled) {
        // A new account (or none): its own requests start its passes.
        Q_EMIT passFinished();
        co_return;
    }
    // A failure waits for the next backoff delay; otherwise a request made during the pass
    // schedules another one after the pause.
    if (retry)
        m_timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(m_backoff.next()));
    else if (std::exchange(m_again, false))
        requestPass();
    Q_EMIT passFinished();
}

QString TaskApp::statusLine(const QDateTime &now) const
{
    switch (m_phase) {
    case Phase::Off:
        return {};
    case Phase::Failed:
    case Phase::Refused:
        return QStringLiteral("Task app: ") + m_error;
    case Phase::Waiting:
    case Phase::Syncing:
    case Phase::Synced:
        break;
    }
    // Before any pass has succeeded for this account, Waiting and Syncing both read as syncing.
    if (!m_lastSynced.isValid())
        return QStringLiteral("Task app: syncing\u2026");
    // Whole minutes, rounded down and clamped at zero: synced at 10:00:00 and now 10:02:59 gives
    // 179 / 60 = 2, "synced 2 min ago"; a time after now gives "just now".
    const qint64 minutes = std::max<qint64>(0, m_lastSynced.secsTo(now) / 60);
    if (minutes == 0)
        return QStringLiteral("Task app: synced just now");
    return QStringLiteral("Task app: synced %1 min ago").arg(minutes);
}

void TaskApp::startTest(const QString &url, const QString &user, const QString &password)
{
    // Each start function hands its coroutine to the context's launch with this object, for
    // callers that cannot await it.
    m_context.launch(this, [this, url, user, password] { return test(url, user, password); });
}

void TaskApp::startUse(const QString &collection)
{
    m_context.launch(this, [this, collection] { return use(collection); });
}

void TaskApp::startCreateList()
{
    m_context.launch(this, [this] { return createList(); });
}

void TaskApp::startDisconnect()
{
    m_context.launch(this, [this] { return disconnect(); });
}

} // namespace morvell
