#pragma once

#include "models/account.h"
#include "models/email_message.h"
#include "models/mail_label.h"
#include "models/task.h"
#include "state/state_context.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

namespace morvell {

// What the screens list for the account it is given: the e-mail rows of the selected label (no
// bodies), the account's tasks, the labels. Each group notifies through its own signal. Reads
// that finish after the account or the label changed are dropped.
class MailLists : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedLabelId READ selectedLabelId NOTIFY selectedLabelChanged)
    Q_PROPERTY(QString selectedLabelName READ selectedLabelName NOTIFY selectedLabelChanged)
    Q_PROPERTY(int emailCount READ emailCount NOTIFY emailsChanged)
    Q_PROPERTY(int taskCount READ taskCount NOTIFY tasksChanged)
    Q_PROPERTY(int openTaskCount READ openTaskCount NOTIFY tasksChanged)
    // Whether the task list shows the open tasks by due date instead of the stored order.
    Q_PROPERTY(bool sortByDue READ sortByDue NOTIFY taskSortChanged)
    // What the user typed into the search field; empty shows the whole lists.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // Whether the shown lists are a search's answer.
    Q_PROPERTY(bool filtered READ filtered NOTIFY shownEmailsChanged)

public:
    MailLists(StateContext &context, QObject *parent = nullptr);

    const QList<EmailMessage> &emails() const { return m_emails; }
    const QList<Task> &tasks() const { return m_tasks; }
    const QList<MailLabel> &labels() const { return m_labels; }
    QString selectedLabelId() const { return m_selectedLabelId; }
    QString selectedLabelName() const;
    int emailCount() const { return int(m_emails.size()); }
    int taskCount() const { return int(m_tasks.size()); }
    int openTaskCount() const;
    bool sortByDue() const { return m_sortByDue; }
    QString searchText() const { return m_searchText; }
    bool filtered() const { return m_found.has_value(); }
    // The rows the screens show: the whole lists, or while a search answer is shown the rows it
    // found, best match first.
    const QList<EmailMessage> &shownEmails() const { return m_found ? m_found->emails : m_emails; }
    const QList<Task> &shownTasks() const { return m_found ? m_found->tasks : m_tasks; }
    // One row taken out of a shown list and/or one put in, at these places (-1: none). Only set
    // while shownEmailsChanged or shownTasksChanged is emitted for such a change, so that a view
    // follows it without comparing the whole list.
    struct RowChange {
        qsizetype removedAt = -1;
        qsizetype insertedAt = -1;
    };
    std::optional<RowChange> shownRowChange() const { return m_rowChange; }
    // The text whose answer is shown (empty when none is): what the cards mark as matched.
    QString shownSearchText() const { return m_found ? m_found->text : QString(); }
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
    // Asks for the rows holding the words of `text` after a short pause in typing; a blank text
    // shows the whole lists at once.
    void setSearchText(const QString &text);
    // Searches the selected label's e-mails and the tasks for the current text now. An answer
    // that comes back after the text, the account or the label changed is dropped.
    QCoro::Task<> search();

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

    Q_INVOKABLE void toggleDone(int taskIndex);
    Q_INVOKABLE void startSetSortByDue(bool byDue);

Q_SIGNALS:
    void emailsChanged();
    void tasksChanged();
    void labelsChanged();
    void selectedLabelChanged();
    void taskSortChanged();
    void searchTextChanged();
    // The shown lists changed: the lists under them, or the search answer over them.
    void shownEmailsChanged();
    void shownTasksChanged();

private:
    friend class StateTestAccess;
    struct Found {
        QString text;
        QStringList emailIds;
        QList<qint64> taskIds;
        QList<EmailMessage> emails;
        QList<Task> tasks;
    };
    // Drops any answer on its way and the one shown (the lists it was for are gone).
    void forgetSearch();
    void pickFoundEmails();
    void pickFoundTasks();
    // Puts one row read from the database in its place in the e-mails of the loaded label, or takes
    // it out when it is gone or belongs elsewhere.
    void placeEmail(const QString &id, std::optional<EmailMessage> row);
    // Emits `changed` with `change` (of the row of `emailId`) readable from shownRowChange.
    void emitRowChange(RowChange change, const QString &emailId, void (MailLists::*changed)());
    // Brings a shown answer after a change of the lists (of one row of them, `isChanged`, when
    // m_rowChange says so) and emits `shown`.
    template <class Row, class IsChanged>
    void followLists(QList<Row> Found::*found, const QList<Row> &rows, IsChanged isChanged, void (MailLists::*pick)(),
                     void (MailLists::*shown)());

    StateContext &m_context;
    std::shared_ptr<const Account> m_account;
    QList<EmailMessage> m_emails;
    bool m_loaded = false;
    QList<Task> m_tasks;
    QList<MailLabel> m_labels;
    QString m_selectedLabelId = QStringLiteral("INBOX");
    bool m_sortByDue = false;
    QString m_searchText;
    // Counts the searches asked for; an answer is shown only while its number is the last.
    quint64 m_searchSerial = 0;
    std::optional<Found> m_found;
    std::optional<RowChange> m_rowChange;
    QString m_changedEmailId;
    QTimer m_searchPause;
};

} // namespace morvell
