#include "live_controller.h"

#include "core/backoff.h"
#include "core/errors.h"
#include "core/latch.h"
#include "core/log.h"
#include "email/imap/imap_server.h"
#include "email/imap/imap_source.h"
#include "platform/config.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "state/settings_keys.h"

#include <QCoro/QCoroTimer>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QLocale>
#include <QNetworkInformation>
#include <QPointer>

namespace morvell {

// One IMAP connection kept for an account, from the sync that started it until a stop.
struct LiveController::Loop {
    quint64 session = 0;
    std::shared_ptr<Account> account;
    bool stopped = false;
    // The next wait ends in a new connection (the machine woke; the old one may be dead).
    bool renew = false;
    // The connection while it is open, for a stop to end its wait and log out.
    std::shared_ptr<ImapSource> source;
    // The pause before the next attempt; a stop or a returning network cuts it short.
    QTimer pause;
    Latch ended;
};

namespace {
bool validPollMinutes(int minutes)
{
    return minutes == 0 || minutes == 5 || minutes == 15 || minutes == 60;
}
} // namespace

LiveController::LiveController(StateContext &context, AccountSession &session, MailLists &lists, SyncController &sync,
                               QObject *parent)
    : QObject(parent), m_context(context), m_session(session), m_lists(lists), m_sync(sync)
{
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { m_context.launch(this, [this] { return pollNow(); }); });
    m_freshnessTimer.setInterval(std::chrono::seconds(30));
    connect(&m_freshnessTimer, &QTimer::timeout, this, &LiveController::freshnessChanged);
    connect(&sync, &SyncController::syncSucceeded, this, [this] {
        markUpdated();
        arm();
    });
    connect(&session, &AccountSession::accountChanged, this, [this] {
        // Another account: the connection kept for the last one goes now, not at its next wake.
        if (m_loop && m_loop->session != m_session.session())
            stopAll();
        // A restored Gmail or Outlook session connects without a sync: its timer starts then.
        const std::shared_ptr<Account> &account = m_session.account();
        if (account && !isImapProvider(account->provider))
            arm();
    });
    // Nothing live may outlast the account: the wipe comes after this.
    connect(&sync, &SyncController::disconnecting, this, [this] {
        stopAll();
        m_updatedAt.reset();
        Q_EMIT freshnessChanged();
    });
}

LiveController::~LiveController()
{
    *m_alive = false;
    if (m_loop) {
        m_loop->stopped = true;
        if (m_loop->source)
            m_loop->source->stopWaiting();
        m_loop->pause.start(0);
    }
}

void LiveController::restoreSettings(SettingsStore &store)
{
    const int minutes = store.readInt(keys::kLivePollMinutes).value_or(kDefaultPollMinutes);
    m_pollMinutes = validPollMinutes(minutes) ? minutes : kDefaultPollMinutes;
    m_notify = store.readText(keys::kLiveNotifications).value_or(QString()) != QStringLiteral("off");
    m_notifyText = store.readText(keys::kLiveNotificationText).value_or(QString()) != QStringLiteral("off");
    Q_EMIT settingsChanged();
}

void LiveController::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        stopAll();
        m_freshnessTimer.stop();
        return;
    }
    // A network that comes back and a machine that wakes each call for a look at the mailbox.
    if (!std::exchange(m_watchingSystem, true))
        watchSystem();
    if (m_updatedAt)
        m_freshnessTimer.start();
    arm();
}

void LiveController::watchSystem()
{
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this, last = QNetworkInformation::instance()->reachability()](
                    QNetworkInformation::Reachability now) mutable {
                    const bool returned = now == QNetworkInformation::Reachability::Online &&
                                          last != QNetworkInformation::Reachability::Online;
                    last = now;
                    if (returned)
                        networkReturned();
                });
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected())
        system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)));
}

void LiveController::prepareForSleep(bool sleeping)
{
    if (!sleeping)
        resumed();
}

QCoro::Task<> LiveController::stop()
{
    const std::shared_ptr<Loop> loop = m_loop;
    setActive(false);
    stopAll();
    if (loop)
        co_await loop->ended.wait();
}

void LiveController::stopAll()
{
    m_pollTimer.stop();
    if (const std::shared_ptr<Loop> loop = std::exchange(m_loop, {})) {
        loop->stopped = true;
        if (loop->source)
            loop->source->stopWaiting();
        if (loop->pause.isActive())
            loop->pause.start(0);
    }
    setReconnecting(false);
    setIdling(false);
}

void LiveController::arm()
{
    const std::shared_ptr<Account> account = m_session.account();
    if (!m_active || !account || account->isSample || !m_session.connected())
        return;
    if (!isImapProvider(account->provider)) {
        if (!m_pollTimer.isActive())
            schedulePoll();
        return;
    }
    if (m_loop && m_loop->session == m_session.session())
        return;
    stopAll();
    auto loop = std::make_shared<Loop>();
    loop->session = m_session.session();
    loop->account = account;
    loop->pause.setSingleShot(true);
    m_loop = loop;
    if (std::exchange(m_failure, std::nullopt))
        Q_EMIT freshnessChanged();
    imapLoop(loop);
}

std::chrono::milliseconds LiveController::pollInterval() const
{
    // Off turns the timer off, not the NOOPs that stand in for IDLE on a server without it.
    return std::chrono::minutes(m_pollMinutes > 0 ? m_pollMinutes : kDefaultPollMinutes);
}

void LiveController::schedulePoll()
{
    if (m_active && m_pollMinutes > 0)
        m_pollTimer.start(std::chrono::minutes(m_pollMinutes));
}

QCoro::Task<> LiveController::imapLoop(std::shared_ptr<Loop> loop)
{
    const std::shared_ptr<bool> alive = m_alive;
    const auto going = [&] { return *alive && !loop->stopped && m_session.session() == loop->session; };
    // Never a quick loop, whatever the configuration says.
    const int firstPauseMs = std::max(50, config::intValue(QStringLiteral("live.retry-first-ms"), 2000));
    Backoff backoff(std::chrono::milliseconds(firstPauseMs), std::chrono::minutes(5));
    // A connection that a server or a middlebox drops soon after it opened must not lead to a
    // sign-in and a resync every few seconds: the pauses start again only after one that held.
    const int heldMs = std::max(0, config::intValue(QStringLiteral("live.held-ms"), 3 * 60 * 1000));
    QElapsedTimer opened;
    std::shared_ptr<ImapSource> source;
    // Mail that came between the sync's search and this connection's SELECT would otherwise wait
    // for the next announcement: the first connection resyncs too.
    bool resync = true;
    while (going()) {
        std::exception_ptr dropped;
        try {
            if (!source) {
                auto fresh = std::make_shared<ImapSource>(loop->account);
                loop->source = fresh;
                co_await fresh->connect(false);
                source = fresh;
                if (!going())
                    break;
                // What came while no connection was watching.
                if (std::exchange(resync, false))
                    co_await update(source, loop->session);
                if (!going())
                    break;
                opened.start();
                setReconnecting(false);
            }
            setIdling(true);
            const QList<quint32> news = co_await source->waitForNewMessages(pollInterval());
            if (*alive)
                setIdling(false);
            if (!going())
                break;
            if (std::exchange(loop->renew, false)) {
                // Woken from sleep: the old connection may be dead without knowing it. A new one
                // at once, and a resync for what came meanwhile.
                loop->source.reset();
                source.reset();
                resync = true;
                continue;
            }
            if (!news.isEmpty())
                co_await update(source, loop->session);
        } catch (...) {
            dropped = std::current_exception();
        }
        if (!dropped || !going())
            continue;
        setIdling(false);
        if (!source && !errorIs<ConnectionLost>(dropped)) {
            // Refused (the password, the certificate): the same attempt gets the same answer, and
            // a provider may lock an account that keeps trying. Live updates stop until a sync
            // succeeds; the user sees why.
            logLine(QStringLiteral("[live] IMAP sign-in failed (%1); live updates stop").arg(errorText(dropped)));
            loop->source.reset();
            if (errorIs<LoginRefused>(dropped)) {
                m_session.setPasswordRefused(true);
                m_session.flush();
            }
            m_sync.showOutcome(SyncStatus::error(dropped));
            m_failure = SyncStatus::error(dropped);
            Q_EMIT freshnessChanged();
            Q_EMIT failed();
            break;
        }
        if (opened.isValid() && opened.elapsed() >= heldMs)
            backoff.reset();
        opened.invalidate();
        const Backoff::Duration pause = backoff.next();
        logLine(QStringLiteral("[live] IMAP connection lost (%1); trying again in %2 s")
                    .arg(errorText(dropped))
                    .arg(double(pause.count()) / 1000.0, 0, 'f', 2));
        // A broken connection is dropped, not logged out of: LOGOUT would only wait on it.
        loop->source.reset();
        source.reset();
        resync = true;
        if (!going())
            break;
        setReconnecting(true);
        loop->pause.start(pause);
        co_await &loop->pause;
    }
    // A stop ends with LOGOUT, so the server sees a clean end.
    if (const std::shared_ptr<ImapSource> open = std::exchange(loop->source, {}))
        co_await open->disconnect();
    loop->ended.finish();
    if (*alive && m_loop == loop) {
        m_loop.reset();
        setIdling(false);
        setReconnecting(false);
    }
}

QCoro::Task<> LiveController::update(std::shared_ptr<EmailSource> source, quint64 session)
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QList<Task>> found = co_await m_sync.liveUpdate(std::move(source), session);
    if (!*alive || !found)
        co_return;
    announce(*found);
    Q_EMIT updated();
}

QCoro::Task<> LiveController::pollNow()
{
    const std::shared_ptr<Account> account = m_session.account();
    if (!m_active || !account || account->isSample || isImapProvider(account->provider))
        co_return;
    const QPointer<LiveController> self(this);
    const quint64 session = m_session.session();
    try {
        if (!m_session.connected())
            co_await m_sync.ensureConnected(false);
        if (self && m_session.connected() && m_session.session() == session && m_session.source())
            co_await update(m_session.source(), session);
    } catch (...) {
        // The next round tries again; a resync that failed unasked is no error for the screen.
        logLine(QStringLiteral("[live] resync failed: ") + errorText(std::current_exception()));
    }
    if (self)
        schedulePoll();
}

void LiveController::networkReturned()
{
    if (m_loop) {
        // Waiting to reconnect: now is a good time.
        if (m_loop->pause.isActive())
            m_loop->pause.start(0);
        return;
    }
    if (m_active)
        m_context.launch(this, [this] { return pollNow(); });
}

void LiveController::resumed()
{
    if (m_loop) {
        if (m_loop->pause.isActive()) {
            m_loop->pause.start(0);
        } else if (m_loop->source) {
            m_loop->renew = true;
            m_loop->source->stopWaiting();
        }
        return;
    }
    if (m_active)
        m_context.launch(this, [this] { return pollNow(); });
}

void LiveController::announce(const QList<Task> &tasks)
{
    if (tasks.isEmpty() || !m_notify || m_session.isSample())
        return;
    Notifier *target = nullptr;
    try {
        target = &notifier();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[live] no notifications: ") + errorText(e));
        return;
    }
    Notification notification;
    notification.summary =
        tasks.size() == 1 ? QStringLiteral("1 new task") : QStringLiteral("%1 new tasks").arg(tasks.size());
    if (m_notifyText)
        notification.body = tasks.first().description;
    notification.actionLabel = QStringLiteral("Open");
    const QPointer<LiveController> self(this);
    target->show(notification, [self, emailId = tasks.first().emailId] {
        if (self)
            Q_EMIT self->taskOpenRequested(emailId);
    });
}

void LiveController::markUpdated()
{
    m_updatedAt = QDateTime::currentDateTimeUtc();
    if (m_active && !m_freshnessTimer.isActive())
        m_freshnessTimer.start();
    Q_EMIT freshnessChanged();
}

void LiveController::setReconnecting(bool reconnecting)
{
    if (reconnecting == m_reconnecting)
        return;
    m_reconnecting = reconnecting;
    Q_EMIT freshnessChanged();
}

void LiveController::setIdling(bool idling)
{
    if (idling == m_idling)
        return;
    m_idling = idling;
    Q_EMIT idlingChanged();
}

QString LiveController::freshness() const
{
    if (m_reconnecting)
        return QStringLiteral("offline, retrying");
    if (m_failure)
        return QStringLiteral("live updates stopped");
    if (!m_updatedAt)
        return QString();
    return freshnessText(*m_updatedAt, QDateTime::currentDateTimeUtc());
}

QString LiveController::freshnessText(const QDateTime &updated, const QDateTime &now)
{
    const qint64 seconds = std::max<qint64>(0, updated.secsTo(now));
    if (seconds < 60)
        return QStringLiteral("updated just now");
    if (seconds < 3600)
        return QStringLiteral("updated %1 min ago").arg(seconds / 60);
    if (seconds < 24 * 3600)
        return QStringLiteral("updated %1 h ago").arg(seconds / 3600);
    return QStringLiteral("updated %1")
        .arg(QLocale::c().toString(updated.toLocalTime().date(), QStringLiteral("d MMM")));
}

void LiveController::startSetPollMinutes(int minutes)
{
    if (!validPollMinutes(minutes))
        return;
    m_pollMinutes = minutes;
    Q_EMIT settingsChanged();
    m_pollTimer.stop();
    arm();
    try {
        settingsStore().setValue(keys::kLivePollMinutes, minutes);
    } catch (...) {
        m_context.reportError(std::current_exception());
    }
}

void LiveController::startSetNotifications(bool on)
{
    m_notify = on;
    saveSwitch(keys::kLiveNotifications, on);
}

void LiveController::startSetNotificationText(bool on)
{
    m_notifyText = on;
    saveSwitch(keys::kLiveNotificationText, on);
}

void LiveController::saveSwitch(const QString &key, bool on)
{
    Q_EMIT settingsChanged();
    try {
        settingsStore().setValue(key, on ? QStringLiteral("on") : QStringLiteral("off"));
    } catch (...) {
        m_context.reportError(std::current_exception());
    }
}

} // namespace morvell
