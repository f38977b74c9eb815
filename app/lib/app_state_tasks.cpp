/*
 * Keeps the task-sort choice and exports an account's tasks to an iCalendar file, reporting the
 * outcome in the status line. While a sync is busy or in flight, showOutcome only sets m_status
 * and leaves that sync's busy state alone. Otherwise it ends the busy state with the text.
 */
#include "app_state.h"

#include "core/errors.h"
#include "core/log.h"
#include "export/ical_file.h"
#include "platform/services.h"
#include "platform/settings_store.h"

#include <QDir>
#include <QUrl>

namespace morvell {

void AppState::setSortByDue(bool byDue)
{
    // An unchanged choice sends no notification and writes no setting.
    if (byDue == m_sortByDue)
        return;
    m_sortByDue = byDue;
    notify(TaskSortChange);
    // Stored as one of two key values, either due order or stored order.
    settingsStore().setValue(kTaskSortKey, byDue ? kTaskSortDue : kTaskSortStored);
}

void AppState::startSetSortByDue(bool byDue)
{
    try {
        setSortByDue(byDue);
    } catch (...) {
        // The list still follows the choice; only keeping it for the next start failed.
        reportEscapedError(std::current_exception());
    }
}

void AppState::showOutcome(const QString &text)
{
    if (m_busy || m_inFlightSync) {
        m_status = text;
        notify(StatusChange);
    } else {
        setBusy(false, text);
    }
}

QCoro::Task<> AppState::exportCalendar(QString path)
{
    // The account whose tasks the file holds is the one shown when the export was asked for.
    const QString account = accountLabel();
    // A missing account, a missing path and a failed write all end as a logged "Error:" outcome,
    // not a thrown exception.
    try {
        if (account.isEmpty())
            throw Failure(QStringLiteral("no account to export"));
        if (path.isEmpty())
            throw Failure(QStringLiteral("no file chosen"));
        const qsizetype written = co_await exportTasksToFile(m_db, account, path);
        showOutcome(QStringLiteral("Exported %1 tasks to %2").arg(written).arg(QDir::toNativeSeparators(path)));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[export] failed: ") + errorText(e));
        showOutcome(QStringLiteral("Error: ") + errorText(e));
    }
}

void AppState::startExportCalendar(const QUrl &file)
{
    // A URL that is not a local file passes an empty path, which exportCalendar reports as no file
    // chosen.
    launch([this, path = file.isLocalFile() ? file.toLocalFile() : QString()] { return exportCalendar(path); });
}

QUrl AppState::defaultExportFile() const
{
    return QUrl::fromLocalFile(QDir(directories().documentsDir()).filePath(QStringLiteral("morvell-tasks.ics")));
}

} // namespace morvell
