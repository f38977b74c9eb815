#include "sync_controller.h"

#include <QCoro/QCoroSignal>
#include <QSet>

namespace morvell {

QCoro::Task<std::optional<QList<Task>>> SyncController::liveUpdate(std::shared_ptr<EmailSource> source, quint64 session)
{
    // A sync the user starts from here on fetches what this one would: this one is then moot.
    const int seen = generation();
    const auto moot = [&] { return generation() != seen || m_session.session() != session || !m_session.account(); };
    while (!moot() && (m_inFlightSync || m_busy)) {
        if (const std::shared_ptr<Latch> previous = m_inFlightSync)
            co_await previous->wait();
        else
            co_await qCoro(this, &SyncController::statusChanged);
    }
    if (moot())
        co_return std::nullopt;

    QSet<QString> listed;
    for (const EmailMessage &e : m_lists.emails())
        listed.insert(e.id);
    const std::optional<QString> shown = m_status;
    const int gen = nextGeneration();
    SyncRun run = captureRun(gen);
    run.source = std::move(source);
    auto inFlight = std::make_shared<Latch>();
    m_inFlightSync = inFlight;
    std::exception_ptr error;
    try {
        co_await fetchAndExtract(run);
    } catch (...) {
        error = std::current_exception();
    }
    inFlight->finish();
    if (m_inFlightSync == inFlight)
        m_inFlightSync.reset();
    if (error) {
        // The line stays what the last sync said: a live failure is retried, not shown.
        if (gen == generation())
            setBusy(false, shown);
        std::rethrow_exception(error);
    }
    if (!m_session.isCurrent(run))
        co_return std::nullopt;
    finishSync(gen);
    Q_EMIT syncSucceeded();
    QList<Task> found;
    for (const Task &task : m_lists.tasks()) {
        if (task.isTask && !listed.contains(task.emailId))
            found.append(task);
    }
    co_return found;
}

} // namespace morvell
