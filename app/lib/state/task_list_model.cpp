/*
 * Holds the rows the task lists show and decides their order and how the view is told about
 * changes. show takes the full task list, sorts the open tasks by due day when asked, groups rows
 * into sections when no search is active, drops done rows when asked, then passes the result to
 * the keyed base model as a full replace, a diff or a single-row change. toggleDone and setDone do
 * not change rows; they emit signals and leave the new list to a later show. A ticked row is held
 * at its key and row until the hold timer or releaseHold, which replays the last show call. The
 * static helpers derive each row's due text, urgency and section from today's date, which data
 * reads anew on each call.
 */
#include "task_list_model.h"

#include "state/mail_text.h"

#include <algorithm>
#include <utility>

namespace morvell {

TaskListModel::TaskListModel(QObject *parent) : KeyedListModel(parent)
{
    // Single-shot, so one tick ends one hold; toggleDone restarts it, giving a new tick the full
    // two seconds.
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(kHoldTime);
    connect(&m_holdTimer, &QTimer::timeout, this, &TaskListModel::releaseHold);
}

void TaskListModel::show(const QList<Task> &tasks, bool byDue, const QString &searchText,
                         std::optional<RowChange> change, bool hideDone)
{
    // Another order asked for moves every row, the held one too.
    if (byDue != m_byDue || hideDone != m_hideDone)
        m_heldKey.reset();
    // Kept so releaseHold can repeat this same call once the hold ends.
    m_tasks = tasks;
    m_byDue = byDue;
    m_hideDone = hideDone;
    m_searchText = searchText;
    // The due order is applied before grouping, and the stable sort by section keeps it within
    // each section.
    QList<Task> shown = byDue ? sortedByDue(tasks) : tasks;
    if (searchText.isEmpty()) {
        // Read once, so every comparison in the sort uses the same day.
        const QDate today = QDate::currentDate();
        std::stable_sort(shown.begin(), shown.end(),
                         [&today](const Task &a, const Task &b) { return sectionOf(a, today) < sectionOf(b, today); });
    }
    // A task just ticked stays until its hold ends, then goes with the other done ones.
    if (hideDone)
        shown.removeIf([this](const Task &t) { return t.done && (!m_heldKey || keyOf(t) != *m_heldKey); });
    // As for the e-mails: another answer is a list of its own, where no row is held.
    if (m_marks.follow(searchText)) {
        m_heldKey.reset();
        replaceAll(shown);
    } else if (keepHeld(shown) || !change || byDue || hideDone || searchText.isEmpty()) {
        update(shown);
    } else {
        updateOne(*change, shown);
    }
}

bool TaskListModel::keepHeld(QList<Task> &shown)
{
    if (!m_heldKey)
        return false;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (keyOf(shown[i]) == *m_heldKey) {
            // Clamped to the last row when the list got shorter: held at row 5 in a 3-row list,
            // the task goes to row 2.
            shown.move(i, std::min(m_heldRow, shown.size() - 1));
            return true;
        }
    }
    // The held task is no longer among the rows, so the hold is dropped.
    m_heldKey.reset();
    return false;
}

void TaskListModel::toggleDone(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const Task &task = rows().at(row);
    // Tasks without an id are ignored here.
    if (!task.id)
        return;
    m_heldKey = keyOf(task);
    m_heldRow = row;
    m_holdTimer.start();
    // Only a request goes out; the row changes when the owner calls show again, and the hold keeps
    // it in place meanwhile.
    request(task);
}

void TaskListModel::releaseHold()
{
    m_holdTimer.stop();
    // Clears the hold and learns whether there was one; without one there is nothing to move, so
    // no reshow.
    if (!std::exchange(m_heldKey, std::nullopt))
        return;
    // No change is passed, so the full update runs and the done task may now move, or vanish when
    // done rows are hidden.
    show(m_tasks, m_byDue, m_searchText, std::nullopt, m_hideDone);
}

void TaskListModel::setDone(const QString &key, bool done)
{
    for (const Task &task : rows()) {
        if (keyOf(task) == key) {
            // Nothing is sent when the state already matches or the task has no id; the search
            // stops at the first row with that key.
            if (task.done != done && task.id)
                request(task);
            return;
        }
    }
}

void TaskListModel::request(const Task &task)
{
    // Both are copied before the emit, since `task` may refer to a model row that a handler of the
    // signal could replace.
    const bool nowDone = !task.done;
    const QString key = keyOf(task);
    Q_EMIT toggleDoneRequested(task);
    if (nowDone)
        Q_EMIT markedDone(key);
}

QString TaskListModel::dueText(const Task &task, const QDate &today)
{
    // No picked day: the due words as they were found are shown unchanged.
    if (!task.dueOn.isValid())
        return task.dueDate;
    if (task.dueOn == today)
        return QStringLiteral("Today");
    if (task.dueOn == today.addDays(1))
        return QStringLiteral("Tomorrow");
    return dueDayText(task.dueOn, today);
}

TaskListModel::Urgency TaskListModel::urgency(const Task &task, const QDate &today)
{
    if (task.done || !task.dueOn.isValid())
        return Calm;
    // With today a Monday: due Sunday gives -1, Overdue; Tuesday gives 1, Soon; Thursday gives 3,
    // ThisWeek; the Monday after next gives 14, Calm.
    const qint64 days = today.daysTo(task.dueOn);
    if (days < 0)
        return Overdue;
    if (days <= 1)
        return Soon;
    return days <= 7 ? ThisWeek : Calm;
}

bool TaskListModel::isOverdue(const Task &task, const QDate &today)
{
    return !task.done && task.dueOn.isValid() && task.dueOn < today;
}

// Example: [A open due 5th, B done, C open undated, D open due 3rd] keeps places 0, 2, 3 for D, A,
// C, giving [D, B, A, C].
QList<Task> TaskListModel::sortedByDue(QList<Task> tasks)
{
    // The open tasks are ordered among the places they hold, so a done task never moves.
    QList<qsizetype> places;
    QList<Task> open;
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        if (!tasks[i].done) {
            places << i;
            open << tasks[i];
        }
    }
    std::stable_sort(open.begin(), open.end(), [](const Task &a, const Task &b) {
        if (a.dueOn.isValid() != b.dueOn.isValid())
            return a.dueOn.isValid();
        // Two undated tasks compare as equal here, so the stable sort keeps their stored order.
        return a.dueOn < b.dueOn;
    });
    for (qsizetype k = 0; k < places.size(); ++k)
        tasks[places[k]] = open[k];
    return tasks;
}

TaskListModel::Section TaskListModel::sectionOf(const Task &task, const QDate &today)
{
    // Checked first, so a done task is Completed whatever its due day.
    if (task.done)
        return CompletedSection;
    if (!task.dueOn.isValid())
        return NoDateSection;
    if (task.dueOn < today)
        return OverdueSection;
    return task.dueOn == today ? TodaySection : UpcomingSection;
}

QString TaskListModel::sectionName(Section section)
{
    switch (section) {
    case OverdueSection:
        return QStringLiteral("Overdue");
    case TodaySection:
        return QStringLiteral("Today");
    case UpcomingSection:
        return QStringLiteral("Upcoming");
    case NoDateSection:
        return QStringLiteral("No date");
    case CompletedSection:
        return QStringLiteral("Completed");
    }
    return {};
}

std::optional<Task> TaskListModel::taskOfKey(const QString &key) const
{
    for (const Task &task : rows()) {
        if (keyOf(task) == key)
            return task;
    }
    return std::nullopt;
}

QString TaskListModel::shownDescription(const Task &task)
{
    // An empty but non-null description stays empty.
    return task.description.isNull() ? QStringLiteral("(no description)") : task.description;
}

int TaskListModel::rowOfEmail(const QString &emailId) const
{
    const QList<Task> &shown = rows();
    for (int i = 0; i < int(shown.size()); ++i) {
        if (shown[i].emailId == emailId)
            return i;
    }
    return -1;
}

QString TaskListModel::keyOf(const Task &task) const
{
    // The prefix keeps keys of tasks without an id apart from the numeric keys.
    return task.id ? QString::number(*task.id) : QStringLiteral("email:") + task.emailId;
}

bool TaskListModel::sameShown(const Task &a, const Task &b) const
{
    // Nullness is compared on its own because QString equality treats null and empty as equal, yet
    // shownDescription shows them differently.
    return a.description == b.description && a.description.isNull() == b.description.isNull() && a.done == b.done &&
           a.dueDate == b.dueDate && a.dueOn == b.dueOn && a.projectName == b.projectName && a.assigner == b.assigner &&
           a.assignee == b.assignee && a.emailId == b.emailId;
}

QVariant TaskListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Task &task = rows().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case DescriptionRole:
        return shownDescription(task);
    case DoneRole:
        return task.done;
    case DueDateRole:
        return task.dueDate;
    case ProjectNameRole:
        return task.projectName;
    case AssignerRole:
        return task.assigner;
    case AssigneeRole:
        return task.assignee;
    case DueTextRole:
        return dueText(task, QDate::currentDate());
    case OverdueRole:
        return isOverdue(task, QDate::currentDate());
    case DueUrgencyRole:
        return urgency(task, QDate::currentDate());
    case KeyRole:
        return keyOf(task);
    case SectionRole:
        // Empty during a search, matching show, which does not group a search's answer.
        return m_searchText.isEmpty() ? sectionName(sectionOf(task, QDate::currentDate())) : QString();
    case DueDayRole:
        return task.dueOn.isValid() ? task.dueOn.toString(Qt::ISODate) : QString();
    case HasDueDateRole:
        return task.dueOn.isValid() || Task::isPresent(task.dueDate);
    case HasProjectNameRole:
        return Task::isPresent(task.projectName);
    case HasAssignerRole:
        return Task::isPresent(task.assigner);
    case HasAssigneeRole:
        return Task::isPresent(task.assignee);
    case EmailIdRole:
        return task.emailId;
    case DescriptionMarksRole:
        return m_marks.marked(shownDescription(task));
    case ProjectNameMarksRole:
        return m_marks.marked(task.projectName);
    case AssignerMarksRole:
        return m_marks.marked(task.assigner);
    }
    return {};
}

QHash<int, QByteArray> TaskListModel::roleNames() const
{
    // DisplayRole has no name here, so QML reads the description through "description".
    return {{DescriptionRole, "description"},
            {DoneRole, "done"},
            {DueDateRole, "dueDate"},
            {ProjectNameRole, "projectName"},
            {AssignerRole, "assigner"},
            {AssigneeRole, "assignee"},
            {HasDueDateRole, "hasDueDate"},
            {HasProjectNameRole, "hasProjectName"},
            {HasAssignerRole, "hasAssigner"},
            {HasAssigneeRole, "hasAssignee"},
            {EmailIdRole, "emailId"},
            {DueTextRole, "dueText"},
            {OverdueRole, "overdue"},
            {DescriptionMarksRole, "descriptionMarks"},
            {ProjectNameMarksRole, "projectNameMarks"},
            {AssignerMarksRole, "assignerMarks"},
            {DueUrgencyRole, "dueUrgency"},
            {KeyRole, "taskKey"},
            {SectionRole, "section"},
            {DueDayRole, "dueDay"}};
}

} // namespace morvell
