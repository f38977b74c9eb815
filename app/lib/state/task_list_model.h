#pragma once

#include "models/task.h"
#include "state/keyed_list_model.h"
#include "state/match_marks.h"

#include <QTimer>
#include <chrono>
#include <optional>

namespace morvell {

// The tasks the lists show: in their order, or with the open tasks by due date while the lists
// ask for that order; a search's answer best match first, with the matched words marked. The
// lists own it and bring it their rows.
class TaskListModel : public KeyedListModel<Task> {
    Q_OBJECT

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
        DueUrgencyRole,
        KeyRole,
        // The heading of the group the task is listed under (sectionOf), or empty in a search's
        // answer, which is in its own order.
        SectionRole,
        // The picked due day as "yyyy-MM-dd", or empty.
        DueDayRole,
    };
    Q_ENUM(Role)

    // How soon an open task is due, which decides its due chip's colour. A done task, or one
    // whose day is not known, is Calm.
    enum Urgency { Calm, ThisWeek, Soon, Overdue };
    Q_ENUM(Urgency)

    // How long a ticked task keeps its row when the pointer does not leave it first.
    static constexpr std::chrono::milliseconds kHoldTime{2000};

    explicit TaskListModel(QObject *parent = nullptr);

    // The groups of the list, in their order.
    enum Section { OverdueSection, TodaySection, UpcomingSection, NoDateSection, CompletedSection };
    Q_ENUM(Section)

    // Shows `tasks` in their groups (Overdue, Today, Upcoming, No date, Completed), in each the
    // open ones by due date when `byDue`, without the done ones when `hideDone`; a search's answer
    // (`searchText` not empty) in its own order with the matched words marked. `change` says where
    // when only one row went or came.
    void show(const QList<Task> &tasks, bool byDue, const QString &searchText, std::optional<RowChange> change,
              bool hideDone = false);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Flips the done state of the task shown in `row`. The task keeps that row until
    // `releaseHold` or a short while, so a second click or key press there reaches the same task
    // rather than the one that would move up under it.
    Q_INVOKABLE void toggleDone(int row);
    // Lets a task held in its row go where the order puts it.
    Q_INVOKABLE void releaseHold();
    // Marks the task of `key` done or open, when it is not already.
    Q_INVOKABLE void setDone(const QString &key, bool done);
    // The row of the task found in e-mail `emailId`; -1 when none is shown.
    Q_INVOKABLE int rowOfEmail(const QString &emailId) const;

    // "(no description)" only when the description is null.
    static QString shownDescription(const Task &task);
    // The due day as "Today", "Tomorrow" or "Fri, Mar 6" when it is known, else the words as
    // extracted.
    static QString dueText(const Task &task, const QDate &today);
    // An open task whose due day has passed.
    static bool isOverdue(const Task &task, const QDate &today);
    static Urgency urgency(const Task &task, const QDate &today);
    // The open tasks by due day, undated ones after the dated ones, ties in their stored order;
    // the done tasks stay where they are.
    static QList<Task> sortedByDue(QList<Task> tasks);
    static Section sectionOf(const Task &task, const QDate &today);
    static QString sectionName(Section section);
    // The task shown under `key`, or none.
    std::optional<Task> taskOfKey(const QString &key) const;

Q_SIGNALS:
    // The done state of the task shown in a row is to be flipped.
    void toggleDoneRequested(const morvell::Task &task);
    // The user marked the task of `key` done (for a way to take it back).
    void markedDone(const QString &key);

protected:
    QString keyOf(const Task &task) const override;
    bool sameShown(const Task &a, const Task &b) const override;

private:
    void request(const Task &task);
    // Puts the held task back in its row of `shown`; false when nothing is held.
    bool keepHeld(QList<Task> &shown);

    MatchMarks m_marks;
    // What was last shown, to show again when a hold ends.
    QList<Task> m_tasks;
    bool m_byDue = false;
    bool m_hideDone = false;
    QString m_searchText;
    std::optional<QString> m_heldKey;
    qsizetype m_heldRow = -1;
    QTimer m_holdTimer;
};

} // namespace morvell
