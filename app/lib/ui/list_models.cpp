/*
 * Three list models fed by AppState: tasks, the selected label's e-mails and the labels. Each
 * passes its refresh to rebindState together with the AppState signals it depends on, and refresh
 * hands the current list to update. keyOf gives each row its key, and sameShown tells whether two
 * versions of a row look the same. The task model can reorder open tasks by due day and flips a
 * task through AppState::launch; the label model also tracks the selected label's name.
 */
#include "list_models.h"

#include "mail_text.h"
#include "state_binding.h"

#include <algorithm>

namespace morvell {

// Tasks

TaskListModel::TaskListModel(QObject *parent) : KeyedListModel(parent)
{
}

void TaskListModel::setAppState(AppState *state)
{
    // Both signals lead to the same refresh, since a change of tasks and a change of sort order
    // both need the rows rebuilt.
    if (!rebindState(m_state, state, this, &TaskListModel::refresh,
                     {&AppState::tasksChanged, &AppState::taskSortChanged}))
        return;
    refresh();
    Q_EMIT appStateChanged();
}

void TaskListModel::refresh()
{
    if (!m_state)
        update({});
    else if (m_state->sortByDue())
        update(sortedByDue(m_state->tasks()));
    else
        update(m_state->tasks());
}

void TaskListModel::toggleDone(int row)
{
    // A stale or negative row from the view is ignored.
    if (!m_state || row < 0 || row >= rowCount())
        return;
    AppState *state = m_state;
    // The task is copied into the lambda, so it keeps the task as shown in that row whatever later
    // updates do to rows().
    state->launch([state, task = rows().at(row)] { return state->toggleDone(task); });
}

QString TaskListModel::dueText(const Task &task, const QDate &today)
{
    // Without a parsed day, the text is shown as extracted, even when that is empty.
    return task.dueOn.isValid() ? dueDayText(task.dueOn, today) : task.dueDate;
}

bool TaskListModel::isOverdue(const Task &task, const QDate &today)
{
    // Today = Mar 6: a task due Mar 5 is overdue, one due Mar 6 is not, and a done or undated task
    // never is.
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
    // Dated tasks come before undated ones and earlier days come first. Two undated tasks compare
    // as equal, so stable_sort keeps them in stored order.
    std::stable_sort(open.begin(), open.end(), [](const Task &a, const Task &b) {
        if (a.dueOn.isValid() != b.dueOn.isValid())
            return a.dueOn.isValid();
        return a.dueOn < b.dueOn;
    });
    // Open tasks [A due 10, B done, C undated, D due 3] give places [0, 2, 3] and sorted open [D,
    // A, C], so the result is [D, B, A, C].
    for (qsizetype k = 0; k < places.size(); ++k)
        tasks[places[k]] = open[k];
    return tasks;
}

QString TaskListModel::shownDescription(const Task &task)
{
    return task.description.isNull() ? QStringLiteral("(no description)") : task.description;
}

QString TaskListModel::keyOf(const Task &task) const
{
    // The "email:" prefix keeps these keys apart from the numeric keys of tasks that have an id.
    return task.id ? QString::number(*task.id) : QStringLiteral("email:") + task.emailId;
}

bool TaskListModel::sameShown(const Task &a, const Task &b) const
{
    // QString treats null and empty as equal, so nullness is compared separately: shownDescription
    // shows the placeholder only for null.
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
        // The date is taken at each call, so these two roles can change across midnight without
        // any other change to the task.
        return dueText(task, QDate::currentDate());
    case OverdueRole:
        return isOverdue(task, QDate::currentDate());
    case HasDueDateRole:
        return task.dueOn.isValid() || isPresent(task.dueDate);
    case HasProjectNameRole:
        return isPresent(task.projectName);
    case HasAssignerRole:
        return isPresent(task.assigner);
    case HasAssigneeRole:
        return isPresent(task.assignee);
    case EmailIdRole:
        return task.emailId;
    }
    return {};
}

QHash<int, QByteArray> TaskListModel::roleNames() const
{
    return {{DescriptionRole, "description"}, {DoneRole, "done"},
            {DueDateRole, "dueDate"},         {ProjectNameRole, "projectName"},
            {AssignerRole, "assigner"},       {AssigneeRole, "assignee"},
            {HasDueDateRole, "hasDueDate"},   {HasProjectNameRole, "hasProjectName"},
            {HasAssignerRole, "hasAssigner"}, {HasAssigneeRole, "hasAssignee"},
            {EmailIdRole, "emailId"},         {DueTextRole, "dueText"},
            {OverdueRole, "overdue"}};
}

// E-mails

EmailListModel::EmailListModel(QObject *parent) : KeyedListModel(parent)
{
}

void EmailListModel::setAppState(AppState *state)
{
    // When rebindState returns false, nothing is refreshed and appStateChanged is not emitted.
    if (!rebindState(m_state, state, this, &EmailListModel::refresh, {&AppState::emailsChanged}))
        return;
    refresh();
    Q_EMIT appStateChanged();
}

void EmailListModel::refresh()
{
    update(m_state ? m_state->emails() : QList<EmailMessage>());
}

bool EmailListModel::sameShown(const EmailMessage &a, const EmailMessage &b) const
{
    // Only the fields data reads; id is already the key.
    return a.sender == b.sender && a.subject == b.subject && a.date == b.date && a.extracted == b.extracted;
}

QVariant EmailListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EmailMessage &email = rows().at(index.row());
    switch (role) {
    case EmailIdRole:
        return email.id;
    case SenderRole:
        return email.sender;
    case SenderNameRole:
        return senderName(email.sender);
    case InitialRole:
        return senderInitial(email.sender);
    case Qt::DisplayRole:
    case SubjectRole:
        return email.subject;
    case ShortDateRole:
        return shortDate(email.date);
    case ExtractedRole:
        return email.extracted;
    }
    return {};
}

QHash<int, QByteArray> EmailListModel::roleNames() const
{
    return {{EmailIdRole, "emailId"},    {SenderRole, "sender"},   {SenderNameRole, "senderName"},
            {InitialRole, "initial"},    {SubjectRole, "subject"}, {ShortDateRole, "shortDate"},
            {ExtractedRole, "extracted"}};
}

// Labels

LabelListModel::LabelListModel(QObject *parent) : KeyedListModel(parent)
{
}

void LabelListModel::setAppState(AppState *state)
{
    if (!rebindState(m_state, state, this, &LabelListModel::refresh,
                     {&AppState::labelsChanged, &AppState::selectedLabelChanged}))
        return;
    refresh();
    Q_EMIT appStateChanged();
}

void LabelListModel::refresh()
{
    const int before = rowCount();
    // countChanged fires only when the row count differs.
    update(m_state ? m_state->labels() : QList<MailLabel>());
    if (rowCount() != before)
        Q_EMIT countChanged();
    const QString selected = m_state ? m_state->selectedLabelId() : QString();
    QString name;
    // Only rows whose highlight differs between the old and new selected id get dataChanged.
    for (int row = 0; row < rowCount(); ++row) {
        const QString id = rows().at(row).id;
        if (id == selected)
            name = rows().at(row).name;
        // Only the rows that gain or lose the highlight change.
        if ((id == selected) != (id == m_selectedId) && selected != m_selectedId)
            Q_EMIT dataChanged(index(row), index(row), {IsSelectedRole});
    }
    // Updated after the loop, because the loop compares against the previous id.
    m_selectedId = selected;
    if (name != m_selectedName) {
        m_selectedName = name;
        Q_EMIT selectedNameChanged();
    }
}

QString LabelListModel::homeTitle(int tabIndex, const QString &selectedName)
{
    return tabIndex == 1 && !selectedName.isEmpty() ? selectedName : QStringLiteral("Tasks");
}

QVariant LabelListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MailLabel &label = rows().at(index.row());
    switch (role) {
    case LabelIdRole:
        return label.id;
    case Qt::DisplayRole:
    case NameRole:
        return label.name;
    case IconRole:
        return iconFor(label.id);
    case IsSelectedRole:
        // Read live from AppState, not from m_selectedId.
        return m_state && label.id == m_state->selectedLabelId();
    }
    return {};
}

QHash<int, QByteArray> LabelListModel::roleNames() const
{
    return {{LabelIdRole, "labelId"}, {NameRole, "name"}, {IconRole, "labelIcon"}, {IsSelectedRole, "isSelected"}};
}

QString LabelListModel::iconFor(const QString &labelId)
{
    static const QHash<QString, QString> icons = {
        {QStringLiteral("INBOX"), QStringLiteral("inbox")},
        {QStringLiteral("STARRED"), QStringLiteral("star_border")},
        {QStringLiteral("IMPORTANT"), QStringLiteral("label_important_outline")},
        {QStringLiteral("SENT"), QStringLiteral("send")},
        {QStringLiteral("DRAFT"), QStringLiteral("drafts")},
        {QStringLiteral("SPAM"), QStringLiteral("report_gmailerrorred")},
        {QStringLiteral("TRASH"), QStringLiteral("delete_outline")},
    };
    // Any id outside the table falls back to label_outline.
    return icons.value(labelId, QStringLiteral("label_outline"));
}

} // namespace morvell
