#pragma once

#include "data/calendar_link.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFlags>
#include <QString>
#include <QTime>
#include <optional>

namespace morvell {

// The parts of a task's to-do this program writes; the rest of a to-do (what the user or another
// app added) is left as the server has it.
struct TodoFields {
    QString summary;
    QString details;
    QDate due;
    bool done = false;
    QString category;
    QString url;
    // Minutes into the due day of its reminder; none without a due day or with reminders off.
    std::optional<int> reminderMinutes;

    bool operator==(const TodoFields &) const = default;
    // The stored form, for the fields as last synced; an empty or unreadable text gives none.
    QString toStored() const;
    static std::optional<TodoFields> fromStored(const QString &text);
};

enum class TodoField {
    summary = 1,
    details = 2,
    due = 4,
    done = 8,
    category = 16,
    url = 32,
    reminder = 64,
};
Q_DECLARE_FLAGS(TodoFieldSet, TodoField)
Q_DECLARE_OPERATORS_FOR_FLAGS(TodoFieldSet)
inline constexpr TodoFieldSet kAllTodoFields = TodoFieldSet(127);

// The fields that differ between `a` and `b`.
TodoFieldSet differingFields(const TodoFields &a, const TodoFields &b);

// What a stored task makes of its to-do. `reminder`: the hour of the due day's reminder, none
// when reminders are off.
TodoFields todoFieldsOf(const CalendarTask &task, std::optional<QTime> reminder);

// A to-do as a server holds it.
struct ServerTodo {
    QByteArray uid;
    TodoFields fields;
    // LAST-MODIFIED (DTSTAMP when it has none), UTC; invalid when it has neither.
    QDateTime lastModified;
};
// Throws Failure when `text` is not a calendar with a to-do.
ServerTodo readTodo(const QByteArray &text);

// The calendar text of the to-do `uid`: `base` (the server's copy; empty for a new to-do) with
// the fields of `which` set from `fields`. `doneAt` is the completion time written with a done
// mark; `now` stamps the change.
QByteArray writeTodo(const QByteArray &base, const QByteArray &uid, const TodoFields &fields, TodoFieldSet which,
                     const QDateTime &doneAt, const QDateTime &now);

} // namespace morvell
