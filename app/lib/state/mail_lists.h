#pragma once

#include "models/account.h"
#include "models/email_message.h"
#include "models/mail_label.h"
#include "models/task.h"
#include "state/email_list_model.h"
#include "state/label_list_model.h"
#include "state/mail_search.h"
#include "state/state_context.h"
#include "state/task_list_model.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QSet>
#include <memory>
#include <optional>

namespace morvell {

// What the screens list for the account it is given: the e-mail rows of the selected label (no
// bodies), the account's tasks, the labels. Each group notifies through its own signal and
// brings its rows to its list model, or while a search's answer is shown the rows it found.
// Reads that finish after the account or the label changed are dropped.
class MailLists : public QObject {
    Q_OBJECT
    Q_PROPERTY(morvell::TaskListModel *taskModel READ taskModel CONSTANT)
    Q_PROPERTY(morvell::EmailListModel *emailModel READ emailModel CONSTANT)
    Q_PROPERTY(morvell::LabelListModel *labelModel READ labelModel CONSTANT)
    Q_PROPERTY(QString selectedLabelId READ selectedLabelId NOTIFY selectedLabelChanged)
    Q_PROPERTY(QString selectedLabelName READ selectedLabelName NOTIFY selectedLabelChanged)
    Q_PROPERTY(int emailCount READ emailCount NOTIFY emailsChanged)
    Q_PROPERTY(int taskCount READ taskCount NOTIFY tasksChanged)
    Q_PROPERTY(int openTaskCount READ openTaskCount NOTIFY tasksChanged)
    // Whether the task list shows the open tasks by due date instead of the stored order.
    Q_PROPERTY(bool sortByDue READ sortByDue NOTIFY taskSortChanged)
    // Whether the task list leaves out the done tasks.
    Q_PROPERTY(bool hideCompleted READ hideCompleted NOTIFY taskSortChanged)

public:
    MailLists(StateContext &context, MailSearch &search, QObject *parent = nullptr);

    TaskListModel *taskModel() { return &m_taskModel; }
    EmailListModel *emailModel() { return &m_emailModel; }
    LabelListModel *labelModel() { return &m_labelModel; }

    const QList<EmailMessage> &emails() const { return m_emails; }
    const QList<Task> &tasks() const { return m_tasks; }
    const QList<MailLabel> &labels() const { return m_labels; }
    const std::shared_ptr<const Account> &account() const { return m_account; }
    QString selectedLabelId() const { return m_selectedLabelId; }
    QString selectedLabelName() const;
    int emailCount() const { return int(m_emails.size()); }
    int taskCount() const { return int(m_tasks.size()); }
    int openTaskCount() const;
    bool sortByDue() const { return m_sortByDue; }
    bool hideCompleted() const { return m_hideCompleted; }
    bool filtered() const { return m_search.filtered(); }
    // The rows the screens show: the whole lists, or while a search answer is shown the rows it
    // found, best match first.
    const QList<EmailMessage> &shownEmails() const { return filtered() ? m_foundEmails : m_emails; }
    const QList<Task> &shownTasks() const { return filtered() ? m_foundTasks : m_tasks; }
    // The text whose answer is shown (empty when none is): what the cards mark as matched.
    QString shownSearchText() const { return filtered() ? m_search.answer()->text : QString(); }
    // False while the e-mails were emptied by a label change and not yet read back.
    bool loaded() const { return m_loaded; }
    // The list row of an e-mail of the loaded label (no body), or none.
    std::optional<EmailMessage> emailFor(const QString &id) const;
    // `email` with its body and HTML: read from the database when the row has none. None when
    // the e-mail is no longer stored.
    QCoro::Task<std::optional<EmailMessage>> withBody(EmailMessage email);

    // The account whose rows the lists show; another one selects the inbox again.
    void setAccount(std::shared_ptr<const Account> account);
    void setLabels(QList<MailLabel> labels);
    // Empties the e-mails until the label is read back.
    void selectLabel(const QString &id);
    // Forgets every list (a disconnect).
    void clear();
    void restoreSortByDue(bool byDue) { m_sortByDue = byDue; }
    void setSortByDue(bool byDue);
    void restoreHideCompleted(bool hide) { m_hideCompleted = hide; }
    void setHideCompleted(bool hide);
    // Reads the selected label and the tasks again.
    QCoro::Task<> reload();
    // Shows rows of the selected label read before, with the account's tasks read now.
    QCoro::Task<> showStored(QList<EmailMessage> emails, std::optional<QList<Task>> tasks = std::nullopt);
    // Brings one stored row into the lists, as a full reload would show it.
    QCoro::Task<> reloadEmail(QString id);
    // The same with the row as the database gave it just now (none: no longer stored), read
    // with the write that stored it.
    QCoro::Task<> showEmail(QString id, std::optional<EmailMessage> row);
    QCoro::Task<> reloadTaskFor(QString emailId);
    QCoro::Task<> toggleDone(Task task);
    void startToggleDone(Task task);

    Q_INVOKABLE void startSetSortByDue(bool byDue);
    Q_INVOKABLE void startSetHideCompleted(bool hide);

    // The user's own changes to the tasks (keys as the task list gives them; days as
    // "yyyy-MM-dd", empty for none). Each ends with the task's row shown as stored.
    QCoro::Task<> editTask(QString key, QString description, QDate dueOn);
    // A task of the e-mail `emailId`, or of none when it is empty.
    QCoro::Task<> addTask(QString description, QDate dueOn, QString emailId);
    QCoro::Task<> dismissTask(QString key);
    Q_INVOKABLE void startEditTask(const QString &key, const QString &description, const QString &dueDay);
    Q_INVOKABLE void startAddTask(const QString &description, const QString &dueDay, const QString &emailId);
    Q_INVOKABLE void startDismissTask(const QString &key);
    // Marks the tasks of `keys` done.
    Q_INVOKABLE void markDone(const QStringList &keys);
    // Whether the e-mail `emailId` has a listed task (a task by hand of it would take its place).
    Q_INVOKABLE bool hasTask(const QString &emailId) const;

Q_SIGNALS:
    void emailsChanged();
    void tasksChanged();
    void labelsChanged();
    void selectedLabelChanged();
    void taskSortChanged();
    // The user marked the task of `key` done (in the task list's terms), for a way back.
    void taskMarkedDone(const QString &key);
    // The user ticked or unticked a task (stored).
    void taskDoneToggled(const QString &emailId);

private:
    friend class StateTestAccess;
    // Where the search looks: the account's key and the selected label.
    void scopeSearch();
    void pickFoundEmails();
    void pickFoundTasks();
    // The e-mails (or the tasks) changed, one row of them when `change` says where: a shown
    // answer follows, then the list model, then the lists' own signal.
    void followEmails(std::optional<RowChange> change = std::nullopt, const QString &changedId = {});
    void followTasks(std::optional<RowChange> change = std::nullopt, const QString &changedId = {});
    template <class Row, class IsChanged>
    void followAnswer(QList<Row> &found, const QList<Row> &rows, IsChanged isChanged, std::optional<RowChange> &change,
                      void (MailLists::*pick)());
    void showEmails(std::optional<RowChange> change = std::nullopt);
    void showTasks(std::optional<RowChange> change = std::nullopt);
    void showLabels();
    // Puts one row read from the database in its place in the e-mails of the loaded label, or takes
    // it out when it is gone or belongs elsewhere.
    void placeEmail(const QString &id, std::optional<EmailMessage> row);
    // The list becomes `emails`.
    void holdEmails(QList<EmailMessage> emails);

    StateContext &m_context;
    MailSearch &m_search;
    std::shared_ptr<const Account> m_account;
    QList<EmailMessage> m_emails;
    // The ids of m_emails, which changes only through holdEmails and placeEmail.
    QSet<QString> m_emailIds;
    bool m_loaded = false;
    QList<Task> m_tasks;
    QList<MailLabel> m_labels;
    QString m_selectedLabelId = QStringLiteral("INBOX");
    bool m_sortByDue = false;
    bool m_hideCompleted = false;
    // The rows of the search's answer still listed, in its order.
    QList<EmailMessage> m_foundEmails;
    QList<Task> m_foundTasks;
    TaskListModel m_taskModel;
    EmailListModel m_emailModel;
    LabelListModel m_labelModel;
};

} // namespace morvell
