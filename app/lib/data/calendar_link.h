#pragma once

#include "models/task.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace morvell {

// What the task app's copy of one task was when last synced: where it lives, its version, the
// fields we wrote or agreed to, and the server's whole text (the base of the next update, so
// what the user added there survives it).
struct CalendarLink {
    QString emailId;
    QString uid;
    QString href;
    QString etag;
    // The fields as last synced (their stored form is the calendar layer's own).
    QString synced;
    QString serverCopy;
    // The user deleted it in the task app: it is not written again.
    bool dismissed = false;
};

// The sync state of one account's task collection.
struct CalendarState {
    QString collection; // empty: never synced
    QString syncToken;
    QList<CalendarLink> links;
};

// A stored task with what its calendar copy is made of: its e-mail's sender, subject and
// Message-ID, and when its done mark last changed here (invalid: never).
struct CalendarTask {
    Task task;
    QString sender;
    QString subject;
    QString messageId;
    QDateTime doneChangedAt;
};

// A done mark that came from the task app.
struct PulledDone {
    bool done = false;
    QDateTime changedAt;
};

// The stored form of a change time: UTC, ISO 8601 with milliseconds.
QString calendarTime(const QDateTime &time);
QDateTime calendarTimeFrom(const QVariant &stored);

} // namespace morvell
