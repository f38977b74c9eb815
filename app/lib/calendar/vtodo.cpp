#include "vtodo.h"

#include "core/errors.h"
#include "export/ical_parts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace morvell {

namespace {

// Keys of the stored JSON form. A key renamed here reads texts stored earlier back with that field
// at its default: empty, false, an invalid date or no reminder.
const QString kSummary = QStringLiteral("summary");
const QString kDetails = QStringLiteral("details");
const QString kDue = QStringLiteral("due");
const QString kDone = QStringLiteral("done");
const QString kCategory = QStringLiteral("category");
const QString kUrl = QStringLiteral("url");
const QString kReminder = QStringLiteral("reminder");

// Our reminder among the to-do's alarms: the one that carries this UID.
QByteArray reminderUid(const QByteArray &uid)
{
    // For example, UID "abc" gives the alarm UID "abc-due-reminder". Alarms without this UID are
    // never read or replaced.
    return uid + "-due-reminder";
}

icaltimetype utcTime(const QDateTime &time)
{
    // Goes through whole seconds since the epoch, so milliseconds are dropped and the result is
    // always UTC.
    return icaltime_from_timet_with_zone(time.toUTC().toSecsSinceEpoch(), 0, icaltimezone_get_utc_timezone());
}

QDateTime fromIcalTime(const icaltimetype &time)
{
    // A null time gives an invalid QDateTime, which readTodo stores as "no change time".
    if (icaltime_is_null_time(time))
        return {};
    // A floating time is read as UTC: only its order against our own change times matters.
    const icaltimezone *zone = time.zone ? time.zone : icaltimezone_get_utc_timezone();
    return QDateTime::fromSecsSinceEpoch(qint64(icaltime_as_timet_with_zone(time, zone)), Qt::UTC);
}

void removeAll(icalcomponent *component, icalproperty_kind kind)
{
    // Takes the first property of `kind` again after each removal, so no iteration has to survive
    // the removal. It ends when none is left, which also clears duplicates.
    for (icalproperty *p = icalcomponent_get_first_property(component, kind); p;
         p = icalcomponent_get_first_property(component, kind)) {
        icalcomponent_remove_property(component, p);
        // Removing only detaches the property from the component; it must still be freed here.
        icalproperty_free(p);
    }
}

QString textOf(icalcomponent *component, icalproperty_kind kind)
{
    icalproperty *p = icalcomponent_get_first_property(component, kind);
    // A missing property and an empty one both give an empty string.
    if (!p)
        return {};
    return QString::fromUtf8(icalproperty_get_value_as_string(p));
}

icalcomponent *findReminder(icalcomponent *todo, const QByteArray &uid)
{
    const QByteArray wanted = reminderUid(uid);
    // Only alarms whose UID equals the derived one match; an alarm with no UID is skipped.
    for (icalcomponent *alarm = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT); alarm;
         alarm = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
        icalproperty *p = icalcomponent_get_first_property(alarm, ICAL_UID_PROPERTY);
        if (p && wanted == icalproperty_get_uid(p))
            return alarm;
    }
    return nullptr;
}

void setText(icalcomponent *todo, icalproperty_kind kind, const QString &text, icalproperty *(*make)(const char *))
{
    // Every old copy goes first, so an empty text clears the field instead of leaving the server's
    // old value.
    removeAll(todo, kind);
    if (!text.isEmpty())
        icalcomponent_add_property(todo, make(text.toUtf8().constData()));
}

void setReminder(icalcomponent *todo, const QByteArray &uid, const TodoFields &fields)
{
    // Our old alarm goes even when a new one follows, so repeated writes never stack two
    // reminders.
    if (icalcomponent *old = findReminder(todo, uid)) {
        icalcomponent_remove_component(todo, old);
        icalcomponent_free(old);
    }
    // With no minutes, or no due day, the to-do ends with no reminder of ours.
    if (!fields.reminderMinutes || !fields.due.isValid())
        return;
    icalcomponent *alarm = icalcomponent_new_valarm();
    icalcomponent_add_property(alarm, icalproperty_new_uid(reminderUid(uid).constData()));
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalcomponent_add_property(
        alarm, icalproperty_new_description((QStringLiteral("Due today: ") + fields.summary).toUtf8().constData()));
    // Counted from the start of the due day (DUE of a to-do is its end): the hour on that day.
    icaltriggertype trigger{};
    // A null time makes this a relative trigger, a duration, not a fixed moment. Reminder 09:00
    // gives 540 minutes, so 32400 seconds.
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_from_int(*fields.reminderMinutes * 60);
    icalproperty *p = icalproperty_new_trigger(trigger);
    icalproperty_add_parameter(p, icalparameter_new_related(ICAL_RELATED_END));
    icalcomponent_add_property(alarm, p);
    icalcomponent_add_component(todo, alarm);
}

} // namespace

// An invalid due date is written as an empty string. The reminder key is written only when set, so
// fromStored reads its absence back as none.
QString TodoFields::toStored() const
{
    QJsonObject object{{kSummary, summary}, {kDetails, details},   {kDue, due.toString(Qt::ISODate)},
                       {kDone, done},       {kCategory, category}, {kUrl, url}};
    if (reminderMinutes)
        object.insert(kReminder, *reminderMinutes);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<TodoFields> TodoFields::fromStored(const QString &text)
{
    // Empty or broken text, or JSON that is not an object, gives none. Missing keys fall back to
    // empty, false or an invalid date, and a reminder value that is not a number reads as 0.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    TodoFields f;
    f.summary = o.value(kSummary).toString();
    f.details = o.value(kDetails).toString();
    f.due = QDate::fromString(o.value(kDue).toString(), Qt::ISODate);
    f.done = o.value(kDone).toBool();
    f.category = o.value(kCategory).toString();
    f.url = o.value(kUrl).toString();
    if (o.contains(kReminder))
        f.reminderMinutes = o.value(kReminder).toInt();
    return f;
}

TodoFieldSet differingFields(const TodoFields &a, const TodoFields &b)
{
    TodoFieldSet set;
    // Each flag is set when the two sides differ. For the reminder, none and 0 count as different.
    set.setFlag(TodoField::summary, a.summary != b.summary);
    set.setFlag(TodoField::details, a.details != b.details);
    set.setFlag(TodoField::due, a.due != b.due);
    set.setFlag(TodoField::done, a.done != b.done);
    set.setFlag(TodoField::category, a.category != b.category);
    set.setFlag(TodoField::url, a.url != b.url);
    set.setFlag(TodoField::reminder, a.reminderMinutes != b.reminderMinutes);
    return set;
}

TodoFields todoFieldsOf(const CalendarTask &entry, std::optional<QTime> reminder)
{
    const Task &task = entry.task;
    TodoFields f;
    // The summary falls back to the e-mail's subject, then to "Task", so a to-do never gets an
    // empty summary.
    f.summary = task.description.trimmed();
    if (!Task::isPresent(f.summary))
        f.summary = !entry.subject.isEmpty() ? entry.subject : QStringLiteral("Task");
    QStringList details;
    if (Task::isPresent(task.projectName))
        details << QStringLiteral("Project: ") + task.projectName;
    if (Task::isPresent(task.assignee))
        details << QStringLiteral("Assignee: ") + task.assignee;
    if (Task::isPresent(task.assigner))
        details << QStringLiteral("Assigner: ") + task.assigner;
    if (!entry.sender.isEmpty())
        details << QStringLiteral("From: ") + entry.sender;
    if (!entry.subject.isEmpty())
        details << QStringLiteral("Subject: ") + entry.subject;
    // One line for each present part, in a fixed order. With no parts, details is empty and
    // writeTodo removes the description.
    f.details = details.join(QLatin1Char('\n'));
    f.due = task.dueOn;
    f.done = task.done;
    if (Task::isPresent(task.projectName))
        f.category = task.projectName;
    // RFC 2392: the Message-ID without its angle brackets, each character a URL may not hold escaped.
    if (!entry.messageId.isEmpty()) {
        // For example, "<a/b@host>" becomes "mid:a%2Fb@host". The brackets are dropped, "/" is
        // escaped, and "@" stays because it is in the kept set.
        QString id = entry.messageId.trimmed();
        if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
            id = id.mid(1, id.size() - 2);
        f.url = QStringLiteral("mid:") + QString::fromLatin1(id.toUtf8().toPercentEncoding("@!$&'()*+,;=:"));
    }
    // Seconds of the reminder time are ignored: 09:30 gives 570 minutes. There is no reminder
    // without a valid due date.
    if (reminder && f.due.isValid())
        f.reminderMinutes = reminder->hour() * 60 + reminder->minute();
    return f;
}

ServerTodo readTodo(const QByteArray &text)
{
    IcalComponent root(icalparser_parse_string(text.constData()));
    // The text may be a bare VTODO or a calendar that holds one; only the first to-do is read.
    if (!root)
        throw Failure(QStringLiteral("the task app sent a to-do that is not iCalendar"));
    icalcomponent *todo = icalcomponent_isa(root.get()) == ICAL_VTODO_COMPONENT
                              ? root.get()
                              : icalcomponent_get_first_component(root.get(), ICAL_VTODO_COMPONENT);
    if (!todo)
        throw Failure(QStringLiteral("the task app sent a calendar entry without a to-do"));
    ServerTodo read;
    // A to-do without a UID gives an empty uid. Its reminder is then looked for under the suffix
    // alone.
    read.uid = QByteArray(icalcomponent_get_uid(todo) ? icalcomponent_get_uid(todo) : "");
    TodoFields &f = read.fields;
    f.summary = QString::fromUtf8(icalcomponent_get_summary(todo) ? icalcomponent_get_summary(todo) : "");
    f.details = QString::fromUtf8(icalcomponent_get_description(todo) ? icalcomponent_get_description(todo) : "");
    // Only the calendar date of DUE is kept, as written. Any time of day or zone is dropped, not
    // converted.
    if (icalproperty *due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY)) {
        const icaltimetype t = icalproperty_get_due(due);
        if (!icaltime_is_null_time(t))
            f.due = QDate(t.year, t.month, t.day);
    }
    // A to-do counts as done with STATUS COMPLETED. It also counts as done with a COMPLETED time,
    // unless STATUS is NEEDS-ACTION. So COMPLETED with no STATUS is done, and COMPLETED with
    // NEEDS-ACTION is not.
    f.done = icalcomponent_get_status(todo) == ICAL_STATUS_COMPLETED ||
             (icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) &&
              icalcomponent_get_status(todo) != ICAL_STATUS_NEEDSACTION);
    f.category = textOf(todo, ICAL_CATEGORIES_PROPERTY);
    f.url = textOf(todo, ICAL_URL_PROPERTY);
    if (icalcomponent *alarm = findReminder(todo, read.uid)) {
        if (icalproperty *p = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY)) {
            const icaltriggertype trigger = icalproperty_get_trigger(p);
            // Only a relative trigger is read back; an absolute one leaves no reminder. Integer
            // division turns 32400 seconds into 540 minutes.
            if (icaltime_is_null_time(trigger.time))
                f.reminderMinutes = icaldurationtype_as_int(trigger.duration) / 60;
        }
    }
    // LAST-MODIFIED is preferred, DTSTAMP is the fallback, and with neither the change time stays
    // invalid.
    if (icalproperty *p = icalcomponent_get_first_property(todo, ICAL_LASTMODIFIED_PROPERTY))
        read.lastModified = fromIcalTime(icalproperty_get_lastmodified(p));
    else if (icalproperty *stamp = icalcomponent_get_first_property(todo, ICAL_DTSTAMP_PROPERTY))
        read.lastModified = fromIcalTime(icalproperty_get_dtstamp(stamp));
    return read;
}

QByteArray writeTodo(const QByteArray &base, const QByteArray &uid, const TodoFields &fields, TodoFieldSet which,
                     const QDateTime &doneAt, const QDateTime &now)
{
    IcalComponent root;
    icalcomponent *todo = nullptr;
    if (!base.isEmpty()) {
        root.reset(icalparser_parse_string(base.constData()));
        // A bare to-do is wrapped in a new VCALENDAR, so the output is always a whole calendar.
        if (root && icalcomponent_isa(root.get()) == ICAL_VTODO_COMPONENT) {
            // A bare to-do: put it in a calendar of its own.
            icalcomponent *calendar = icalcomponent_new_vcalendar();
            icalcomponent_add_component(calendar, root.release());
            root.reset(calendar);
        }
        if (root)
            todo = icalcomponent_get_first_component(root.get(), ICAL_VTODO_COMPONENT);
    }
    // A base that fails to parse, or holds no to-do, is discarded and a new calendar is built.
    const bool fresh = !todo;
    if (fresh) {
        root.reset(icalcomponent_new_vcalendar());
        icalcomponent_add_property(root.get(), icalproperty_new_version("2.0"));
        icalcomponent_add_property(root.get(), icalproperty_new_prodid("-//Morvell//Morvell Tasks//EN"));
        todo = icalcomponent_new_vtodo();
        icalcomponent_add_property(todo, icalproperty_new_uid(uid.constData()));
        icalcomponent_add_property(todo, icalproperty_new_created(utcTime(now)));
        icalcomponent_add_component(root.get(), todo);
        // A new to-do gets every field, whatever `which` asked for.
        which = kAllTodoFields;
    }

    // Fields outside `which`, and properties this code does not know, stay as the base has them.
    if (which & TodoField::summary)
        setText(todo, ICAL_SUMMARY_PROPERTY, fields.summary, icalproperty_new_summary);
    if (which & TodoField::details)
        setText(todo, ICAL_DESCRIPTION_PROPERTY, fields.details, icalproperty_new_description);
    if (which & TodoField::category)
        setText(todo, ICAL_CATEGORIES_PROPERTY, fields.category, icalproperty_new_categories);
    if (which & TodoField::url)
        setText(todo, ICAL_URL_PROPERTY, fields.url, icalproperty_new_url);
    // An invalid due date removes DUE entirely.
    if (which & TodoField::due) {
        removeAll(todo, ICAL_DUE_PROPERTY);
        if (fields.due.isValid())
            icalcomponent_add_property(todo, icalproperty_new_due(icalDate(fields.due)));
    }
    if (which & TodoField::done) {
        // STATUS, COMPLETED and PERCENT-COMPLETE are rewritten together so they agree. A to-do
        // marked undone loses its COMPLETED time. A done one takes `doneAt`, or `now` when
        // `doneAt` is invalid.
        removeAll(todo, ICAL_STATUS_PROPERTY);
        removeAll(todo, ICAL_COMPLETED_PROPERTY);
        removeAll(todo, ICAL_PERCENTCOMPLETE_PROPERTY);
        icalcomponent_add_property(
            todo, icalproperty_new_status(fields.done ? ICAL_STATUS_COMPLETED : ICAL_STATUS_NEEDSACTION));
        icalcomponent_add_property(todo, icalproperty_new_percentcomplete(fields.done ? 100 : 0));
        if (fields.done)
            icalcomponent_add_property(todo, icalproperty_new_completed(utcTime(doneAt.isValid() ? doneAt : now)));
    }
    // The alarm's description carries the summary. A summary change alone does not refresh it
    // unless the reminder flag is set too.
    if (which & TodoField::reminder)
        setReminder(todo, uid, fields);

    // Both stamps are set to `now` on every write; readTodo later takes LAST-MODIFIED as the
    // change time.
    removeAll(todo, ICAL_DTSTAMP_PROPERTY);
    icalcomponent_add_property(todo, icalproperty_new_dtstamp(utcTime(now)));
    removeAll(todo, ICAL_LASTMODIFIED_PROPERTY);
    icalcomponent_add_property(todo, icalproperty_new_lastmodified(utcTime(now)));
    // SEQUENCE is raised only on an existing to-do: none becomes 1, 3 becomes 4. A new to-do
    // carries none.
    if (!fresh) {
        icalproperty *sequence = icalcomponent_get_first_property(todo, ICAL_SEQUENCE_PROPERTY);
        const int next = sequence ? icalproperty_get_sequence(sequence) + 1 : 1;
        removeAll(todo, ICAL_SEQUENCE_PROPERTY);
        icalcomponent_add_property(todo, icalproperty_new_sequence(next));
    }
    // The whole calendar is returned, not just the to-do.
    return icalText(root.get());
}

} // namespace morvell
