#pragma once

#include "app_state.h"
#include "keyed_list_model.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace morvell {

// The tasks of `AppState.tasks`: in its order, or with the open tasks by due date while the state
// asks for that order.
class TaskListModel : public KeyedListModel<Task> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(morvell::AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)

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
    };
    Q_ENUM(Role)

    explicit TaskListModel(QObject *parent = nullptr);

    AppState *appState() const { return m_state; }
    void setAppState(AppState *state);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Flips the done state of the task shown in `row`.
    Q_INVOKABLE void toggleDone(int row);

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
    void appStateChanged();

protected:
    QString keyOf(const Task &task) const override;
    bool sameShown(const Task &a, const Task &b) const override;

private:
    void refresh();
    QPointer<AppState> m_state;
};

// The e-mails of `AppState.emails` (the selected label), newest first.
class EmailListModel : public KeyedListModel<EmailMessage> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(morvell::AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)

public:
    enum Role {
        EmailIdRole = Qt::UserRole + 1,
        SenderRole,
        SenderNameRole,
        InitialRole,
        SubjectRole,
        ShortDateRole,
        ExtractedRole,
    };
    Q_ENUM(Role)

    explicit EmailListModel(QObject *parent = nullptr);

    AppState *appState() const { return m_state; }
    void setAppState(AppState *state);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void appStateChanged();

protected:
    QString keyOf(const EmailMessage &email) const override { return email.id; }
    bool sameShown(const EmailMessage &a, const EmailMessage &b) const override;

private:
    void refresh();
    QPointer<AppState> m_state;
};

// The labels of `AppState.labels`, in the order the mail source listed them.
class LabelListModel : public KeyedListModel<MailLabel> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(morvell::AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The name of the selected label when it is among the listed ones, else empty.
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectedNameChanged)

public:
    enum Role {
        LabelIdRole = Qt::UserRole + 1,
        NameRole,
        IconRole,
        IsSelectedRole,
    };
    Q_ENUM(Role)

    explicit LabelListModel(QObject *parent = nullptr);

    AppState *appState() const { return m_state; }
    void setAppState(AppState *state);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The icon name of a label: the seven system labels have their own, any other the tag.
    Q_INVOKABLE static QString iconFor(const QString &labelId);
    // The home screen's title: on the Inbox tab the selected label's name when it is listed,
    // "Tasks" in every other case.
    Q_INVOKABLE static QString homeTitle(int tabIndex, const QString &selectedName);

    int count() const { return rowCount(); }
    QString selectedName() const { return m_selectedName; }

Q_SIGNALS:
    void appStateChanged();
    void countChanged();
    void selectedNameChanged();

protected:
    QString keyOf(const MailLabel &label) const override { return label.id; }
    bool sameShown(const MailLabel &a, const MailLabel &b) const override { return a == b; }

private:
    void refresh();
    QPointer<AppState> m_state;
    QString m_selectedId;
    QString m_selectedName;
};

} // namespace morvell
