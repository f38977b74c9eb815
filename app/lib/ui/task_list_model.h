#pragma once

#include "keyed_list_model.h"
#include "match_marks.h"
#include "state/mail_lists.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// The tasks the lists show: in their order, or with the open tasks by due date while the lists
// ask for that order; a search's answer best match first, with the matched words marked.
class TaskListModel : public KeyedListModel<Task> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(morvell::MailLists *lists READ lists WRITE setLists NOTIFY listsChanged)

public:
    enum Role {
        DescriptionRole = Qt::UserRole + 1,
        DoneRole,
        DueDateRole,
        ProjectNameRole,
        AssignerRole,
        AssigneeRole,
        HasDueDateRole,
        HasProjectNameRole,
        HasAssignerRole,
        HasAssigneeRole,
        EmailIdRole,
        DueTextRole,
        OverdueRole,
        // Styled text with the matched words in bold, or empty while there is nothing to mark.
        DescriptionMarksRole,
        ProjectNameMarksRole,
        AssignerMarksRole,
    };
    Q_ENUM(Role)

    explicit TaskListModel(QObject *parent = nullptr);

    MailLists *lists() const { return m_lists; }
    void setLists(MailLists *lists);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Flips the done state of the task shown in `row`.
    Q_INVOKABLE void toggleDone(int row);
    // The row of the task found in e-mail `emailId`; -1 when none is shown.
    Q_INVOKABLE int rowOfEmail(const QString &emailId) const;

    // "(no description)" only when the description is null.
    static QString shownDescription(const Task &task);
    // The due day as "Fri, Mar 6" when it is known, else the words as extracted.
    static QString dueText(const Task &task, const QDate &today);
    // An open task whose due day has passed.
    static bool isOverdue(const Task &task, const QDate &today);
    // The open tasks by due day, undated ones after the dated ones, ties in their stored order;
    // the done tasks stay where they are.
    static QList<Task> sortedByDue(QList<Task> tasks);

Q_SIGNALS:
    void listsChanged();

protected:
    QString keyOf(const Task &task) const override;
    bool sameShown(const Task &a, const Task &b) const override;

private:
    void refresh();
    QPointer<MailLists> m_lists;
    MatchMarks m_marks;
};

} // namespace morvell
