#include "task_list_model.h"

#include "state/mail_text.h"

#include <algorithm>

namespace morvell {

TaskListModel::TaskListModel(QObject *parent) : KeyedListModel(parent)
{
}

void TaskListModel::show(const QList<Task> &tasks, bool byDue, const QString &searchText,
                         std::optional<RowChange> change)
{
    const QList<Task> shown = byDue ? sortedByDue(tasks) : tasks;
    // As for the e-mails: another answer is a list of its own.
    if (m_marks.follow(searchText))
        replaceAll(shown);
    else if (change && !byDue)
        updateOne(*change, shown);
    else
        update(shown);
}

void TaskListModel::toggleDone(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    Q_EMIT toggleDoneRequested(rows().at(row));
}

QString TaskListModel::dueText(const Task &task, const QDate &today)
{
    return task.dueOn.isValid() ? dueDayText(task.dueOn, today) : task.dueDate;
}

bool TaskListModel::isOverdue(const Task &task, const QDate &today)
{
    return !task.done && task.dueOn.isValid() && task.dueOn < today;
}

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
        return a.dueOn < b.dueOn;
    });
    for (qsizetype k = 0; k < places.size(); ++k)
        tasks[places[k]] = open[k];
    return tasks;
}

QString TaskListModel::shownDescription(const Task &task)
{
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
    return task.id ? QString::number(*task.id) : QStringLiteral("email:") + task.emailId;
}

bool TaskListModel::sameShown(const Task &a, const Task &b) const
{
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
            {AssignerMarksRole, "assignerMarks"}};
}

} // namespace morvell
