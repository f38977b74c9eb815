/*
 * Keeps an account synced headless: one full sync, then the live controller's loop until SIGINT,
 * SIGTERM or a live failure. Interrupt turns a signal into an event-loop wakeup through a
 * self-pipe: the handler writes to one end and a QSocketNotifier watches the other. While it runs,
 * handlers print one JSON line per stored e-mail and one per task of an e-mail stored in this run.
 * Shutdown order matters: the live controller is stopped, then the command waits until no sync,
 * extraction or launched job is running, and only then is the state destroyed.
 */
#include "cli_common.h"
#include "cli_state.h"
#include "core/log.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace morvell::cli {

namespace {
// SIGINT and SIGTERM reach the event loop through a pipe: a handler may only write to it.
int g_signalPipe[2] = {-1, -1};

// The handler does nothing but one write. The write end is non-blocking, so a full pipe makes the
// write fail instead of blocking, and the result is ignored because a byte already waiting is
// enough to wake the loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

class Interrupt : public QObject {
    Q_OBJECT

public:
    Interrupt()
    {
        // If pipe2 fails, the constructor returns before installing any handler, so the signals
        // keep their default action. O_NONBLOCK lets the drain loop stop once the pipe is empty.
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            // Reads every waiting byte, so several signals give one wakeup and the notifier does
            // not fire again for old bytes.
            while (::read(g_signalPipe[0], &byte, 1) > 0) {
            }
            // The flag is set before the emit, so a caller that checks isRequested before awaiting
            // still sees a signal that came earlier.
            m_requested = true;
            Q_EMIT requested();
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        // No other signals are blocked while the handler runs.
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    ~Interrupt() override
    {
        // The default actions come back before the descriptors close, so no later signal writes
        // into a closed pipe. The notifier is destroyed before the descriptor it watches is
        // closed.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        m_notifier.reset();
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
    }
    bool isRequested() const { return m_requested; }

Q_SIGNALS:
    void requested();

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_requested = false;
};

QJsonObject emailLine(const EmailMessage &message)
{
    // The date is written as RFC 3339 text.
    return {{QStringLiteral("type"), QStringLiteral("email")},
            {QStringLiteral("id"), message.id},
            {QStringLiteral("from"), message.sender},
            {QStringLiteral("subject"), message.subject},
            {QStringLiteral("date"), message.date.toRfc3339()}};
}

QJsonObject taskLine(const Task &task)
{
    // A null due date or project name is written as JSON null.
    return {{QStringLiteral("type"), QStringLiteral("task")},
            {QStringLiteral("email_id"), task.emailId},
            {QStringLiteral("description"), task.description},
            {QStringLiteral("due_date"), task.dueDate.isNull() ? QJsonValue() : QJsonValue(task.dueDate)},
            {QStringLiteral("project"), task.projectName.isNull() ? QJsonValue() : QJsonValue(task.projectName)}};
}

// watch: one sync, then the window's live loop headless until interrupted.
QCoro::Task<int> watch(QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Connects an account, syncs it once and then keeps it up to date as the open window does (IMAP IDLE, or a "
        "timer resync for Gmail and Outlook), headless. Prints one JSON line per e-mail it stores and per task it "
        "finds in them, until SIGINT or SIGTERM, which end it with a clean logout."));
    addHeadlessSyncOptions(parser, {{QStringLiteral("poll"),
                                     QStringLiteral("Minutes between the resyncs of a Gmail or Outlook account: 5, "
                                                    "15 (default) or 60."),
                                     QStringLiteral("MIN")}});
    const std::optional<HeadlessSync> setup = parseHeadlessSync(parser, args, QStringLiteral("watch"));
    if (!setup)
        co_return 2;
    // toInt returns 0 for text that is not a number, and 0 is refused below along with every value
    // except 5, 15 and 60.
    const int poll = parser.isSet(QStringLiteral("poll")) ? parser.value(QStringLiteral("poll")).toInt()
                                                          : LiveController::kDefaultPollMinutes;
    if (poll != 5 && poll != 15 && poll != 60) {
        printError(QStringLiteral("--poll must be 5, 15 or 60"));
        co_return 2;
    }

    // Interrupt is built before the state, so a signal during the first sync is recorded, and it
    // is destroyed after the state.
    Interrupt interrupt;
    const std::unique_ptr<AppState> opened = co_await openHeadlessState(*setup);
    AppState &state = *opened;
    // Headless: the lines below are the news, not the desktop.
    state.live()->startSetNotifications(false);
    state.live()->startSetPollMinutes(poll);

    // The tasks printed are those of the e-mails this run stored, each once.
    QSet<QString> storedHere;
    // printedTasks holds e-mail ids, so only the first task seen for an e-mail prints, however
    // often tasksChanged fires.
    QSet<QString> printedTasks;
    QObject::connect(state.sync(), &SyncController::emailStored, &state, [&storedHere](const EmailMessage &message) {
        storedHere.insert(message.id);
        printJsonLine(emailLine(message));
    });
    // Each tasksChanged rescans the whole task list, and the two sets keep the rescan from
    // printing a line twice.
    QObject::connect(state.lists(), &MailLists::tasksChanged, &state, [&] {
        for (const Task &task : state.lists()->tasks()) {
            if (storedHere.contains(task.emailId) && !printedTasks.contains(task.emailId)) {
                printedTasks.insert(task.emailId);
                printJsonLine(taskLine(task));
            }
        }
    });

    co_await state.sync()->connectAndSync(setup->account);
    // The command waits for the extraction of the first sync, so its task lines come before
    // "Watching for new mail."
    while (state.extraction()->workerRunning())
        co_await qCoro(state.extraction(), &ExtractionQueue::progressChanged);
    const SyncStatus status = state.sync()->status();
    if (status.kind() == SyncStatus::Kind::Error) {
        printError(status.text());
        co_return 1;
    }
    logLine(QStringLiteral("[watch] ") + status.text() + QStringLiteral(" Watching for new mail."));
    // A refused sign-in ends the watch too: it would never be tried again.
    QObject::connect(state.live(), &LiveController::failed, &interrupt, &Interrupt::requested);
    state.live()->setActive(true);
    // Both conditions are checked first because a signal during the first sync, or a failure right
    // after setActive, may already have fired, and the await would then never wake.
    if (!interrupt.isRequested() && !state.live()->failure())
        co_await qCoro(&interrupt, &Interrupt::requested);
    co_await state.live()->stop();
    // A live update under way ends before the state goes.
    while (state.sync()->hasInFlightSync() || state.extraction()->workerRunning() || state.runningLaunched() > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    // A run ended by SIGINT or SIGTERM has no failure and returns 0. A live failure prints its
    // text and returns 1.
    if (const std::optional<SyncStatus> &failure = state.live()->failure()) {
        printError(failure->text());
        co_return 1;
    }
    co_return 0;
}

const Registration registration("watch", "sync an account, then store and extract new mail as it comes", watch);
} // namespace

} // namespace morvell::cli

#include "cmd_watch.moc"
