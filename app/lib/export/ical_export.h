#pragma once

#include "models/email_message.h"
#include "models/task.h"

#include <QByteArray>
#include <QHash>
#include <QList>

namespace morvell {

// The tasks as an iCalendar file (RFC 5545) of VTODO entries: SUMMARY (the description, or the
// e-mail's subject when there is none), DUE as the task's stored day (when none is stored, the
// day its words name counted from its e-mail's), STATUS, DESCRIPTION with the sender and
// subject, and a UID that stays the same for the same task across exports. `emails` maps e-mail
// ids to their rows; a task whose e-mail is missing is still exported.
QByteArray tasksToICalendar(const QList<Task> &tasks, const QHash<QString, EmailMessage> &emails);

} // namespace morvell
