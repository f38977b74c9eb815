/*
 * Builds an iCalendar document with one VTODO per task and returns it as UTF-8 text. The calendar
 * is held by IcalComponent and freed when it leaves scope. Each to-do is given to it with
 * icalcomponent_add_component, and freeing the calendar frees its to-dos with it.
 */
#include "ical_export.h"

#include "core/errors.h"
#include "extract/due_date.h"
#include "ical_parts.h"

namespace morvell {

QByteArray tasksToICalendar(const QList<Task> &tasks, const QHash<QString, EmailMessage> &emails)
{
    IcalComponent calendar(icalcomponent_new_vcalendar());
    // libical returns null when it cannot create the component; that becomes a Failure.
    if (!calendar)
        throw Failure(QStringLiteral("could not create the calendar"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Morvell//Morvell Tasks//EN"));
    // Taken once in UTC, so every to-do of one export carries the same DTSTAMP.
    const icaltimetype now = icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());

    for (const Task &task : tasks) {
        const auto email = emails.constFind(task.emailId);
        const bool hasEmail = email != emails.cend();
        icalcomponent *todo = icalcomponent_new_vtodo();
        icalcomponent_add_property(todo, icalproperty_new_uid(taskUid(task.account, task.emailId).constData()));
        icalcomponent_add_property(todo, icalproperty_new_dtstamp(now));
        QString summary = task.description.trimmed();
        // A blank description falls back to the e-mail's subject, or to "Task" when the e-mail is
        // not in the map.
        if (summary.isEmpty())
            summary = hasEmail ? email->subject : QStringLiteral("Task");
        icalcomponent_add_property(todo, icalproperty_new_summary(summary.toUtf8().constData()));
        // From and Subject are added only when the e-mail was found, and Project and Due only when
        // Task::isPresent accepts them. With none of these, the DESCRIPTION property is left out.
        QStringList description;
        if (hasEmail) {
            description << QStringLiteral("From: ") + email->sender << QStringLiteral("Subject: ") + email->subject;
        }
        if (Task::isPresent(task.projectName))
            description << QStringLiteral("Project: ") + task.projectName;
        if (Task::isPresent(task.dueDate))
            description << QStringLiteral("Due: ") + task.dueDate;
        if (!description.isEmpty())
            icalcomponent_add_property(
                todo, icalproperty_new_description(description.join(QLatin1Char('\n')).toUtf8().constData()));
        // A file older than the stored days, read as it is, has the words only: they are counted
        // from the e-mail's day here, as the upgrade counts them.
        QDate due = task.dueOn;
        // A valid stored day wins. Otherwise the due words are resolved against the e-mail's date,
        // and a task without its e-mail or without words gets no DUE.
        if (!due.isValid() && hasEmail && Task::isPresent(task.dueDate))
            due = resolvedDueOn(task.dueDate, email->date);
        if (due.isValid())
            icalcomponent_add_property(todo, icalproperty_new_due(icalDate(due)));
        // done maps to COMPLETED; anything else maps to NEEDS-ACTION.
        icalcomponent_add_property(
            todo, icalproperty_new_status(task.done ? ICAL_STATUS_COMPLETED : ICAL_STATUS_NEEDSACTION));
        icalcomponent_add_component(calendar.get(), todo);
    }

    return icalText(calendar.get());
}

} // namespace morvell
