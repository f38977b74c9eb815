#pragma once

#include "data/app_db.h"
#include "export/ical_export.h"
#include "support/wait.h"

#include <QByteArray>
#include <QHash>

namespace morvell::testing {

// The calendar without its DTSTAMP lines, the one part that changes from one export to the next.
inline QByteArray withoutStamps(const QByteArray &calendar)
{
    QList<QByteArray> lines = calendar.split('\n');
    lines.removeIf([](const QByteArray &line) { return line.startsWith("DTSTAMP:"); });
    return lines.join('\n');
}

// What the export function makes of the stored tasks of `account`: the file any caller writes
// must be exactly this.
inline QByteArray storedCalendar(AppDb &db, const QString &account)
{
    const QList<Task> stored = wait(db.tasks(account));
    QHash<QString, EmailMessage> byId;
    for (const Task &t : stored)
        if (const auto e = wait(db.email(t.emailId)))
            byId.insert(t.emailId, *e);
    return withoutStamps(tasksToICalendar(stored, byId));
}

} // namespace morvell::testing
