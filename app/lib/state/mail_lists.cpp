#include "mail_lists.h"

#include "data/app_db.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "state/settings_keys.h"

#include <QHash>
#include <QPointer>
#include <algorithm>
#include <utility>

namespace morvell {

MailLists::MailLists(StateContext &context, MailSearch &search, QObject *parent)
    : QObject(parent), m_context(context), m_search(search)
{
    // An answer came or went: the lists show it, or themselves again.
    connect(&m_search, &MailSearch::answerChanged, this, [this] {
        pickFoundEmails();
        pickFoundTasks();
        showEmails();
        showTasks();
    });
    connect(&m_taskModel, &TaskListModel::toggleDoneRequested, this, &MailLists::startToggleDone);
    connect(&m_taskModel, &TaskListModel::markedDone, this, &MailLists::taskMarkedDone);
}

QString MailLists::selectedLabelName() const
{
    for (const MailLabel &label : m_labels) {
        if (label.id == m_selectedLabelId)
            return label.name;
    }
    return MailLabel::inbox().name;
}

int MailLists::openTaskCount() const
{
    return int(std::count_if(m_tasks.cbegin(), m_tasks.cend(), [](const Task &t) { return !t.done; }));
}

std::optional<EmailMessage> MailLists::emailFor(const QString &id) const
{
    for (const EmailMessage &e : m_emails) {
        if (e.id == id)
            return e;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<EmailMessage>> MailLists::withBody(EmailMessage email)
{
    if (!email.body.isNull())
        co_return email;
    co_return co_await m_context.db().email(email.id);
}

void MailLists::setAccount(std::shared_ptr<const Account> account)
{
    if (account == m_account)
        return;
    // A selected label names a label of the account that listed it; one chosen while there was
    // no account (clear() leaves the inbox) is the one asked of the coming account.
    const bool replaced = m_account != nullptr;
    m_account = std::move(account);
    scopeSearch();
    if (replaced && m_selectedLabelId != MailLabel::inbox().id)
        selectLabel(MailLabel::inbox().id);
}

void MailLists::setLabels(QList<MailLabel> labels)
{
    m_labels = std::move(labels);
    showLabels();
    Q_EMIT labelsChanged();
    Q_EMIT selectedLabelChanged();
}

void MailLists::selectLabel(const QString &id)
{
    m_selectedLabelId = id;
    scopeSearch();
    holdEmails({});
    m_loaded = false;
    showLabels();
    Q_EMIT selectedLabelChanged();
    followEmails();
}

void MailLists::clear()
{
    m_account.reset();
    m_search.clear();
    m_selectedLabelId = MailLabel::inbox().id;
    m_labels.clear();
    holdEmails({});
    m_loaded = false;
    m_tasks.clear();
    showLabels();
    Q_EMIT labelsChanged();
    Q_EMIT selectedLabelChanged();
    followEmails();
    followTasks();
}

void MailLists::setSortByDue(bool byDue)
{
    if (byDue == m_sortByDue)
        return;
    m_sortByDue = byDue;
    showTasks();
    Q_EMIT taskSortChanged();
    settingsStore().setValue(keys::kTaskSort, byDue ? keys::kTaskSortDue : keys::kTaskSortStored);
}

void MailLists::startSetSortByDue(bool byDue)
{
    try {
        setSortByDue(byDue);
    } catch (...) {
        // The list still follows the choice; only keeping it for the next start failed.
        m_context.reportError(std::current_exception());
    }
}

void MailLists::setHideCompleted(bool hide)
{
    if (hide == m_hideCompleted)
        return;
    m_hideCompleted = hide;
    showTasks();
    Q_EMIT taskSortChanged();
    settingsStore().setValue(keys::kHideCompleted, hide ? QStringLiteral("on") : QStringLiteral("off"));
}

void MailLists::startSetHideCompleted(bool hide)
{
    try {
        setHideCompleted(hide);
    } catch (...) {
        m_context.reportError(std::current_exception());
    }
}

void MailLists::scopeSearch()
{
    m_search.setScope(m_account ? std::optional(MailSearch::Scope{m_account->label(), m_selectedLabelId})
                                : std::nullopt);
}

// The found ids of rows still listed, in the answer's order.
template <class Row, class Key, class KeyOf>
static QList<Row> pickFound(const QList<Row> &rows, const QList<Key> &ids, KeyOf keyOf)
{
    QHash<Key, qsizetype> at;
    at.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        at.insert(keyOf(rows[i]), i);
    QList<Row> found;
    found.reserve(ids.size());
    for (const Key &id : ids) {
        const auto it = at.constFind(id);
        if (it != at.cend())
            found << rows.at(*it);
    }
    return found;
}

// Rows that change under a shown answer: after a new list it keeps at once what is still there
// (picked again over the whole list); after one synced, extracted or ticked row it takes that
// row's new version or lets it go, without a pass over the whole list; the search that soon
// follows brings in what now matches.
template <class Row, class IsChanged>
void MailLists::followAnswer(QList<Row> &found, const QList<Row> &rows, IsChanged isChanged,
                             std::optional<RowChange> &change, void (MailLists::*pick)())
{
    if (!filtered())
        return;
    m_search.askSoon();
    if (change) {
        const auto held = std::find_if(found.begin(), found.end(), isChanged);
        if (held != found.end() && change->insertedAt >= 0)
            *held = rows.at(change->insertedAt);
        else if (held != found.end())
            found.erase(held);
    } else {
        (this->*pick)();
    }
    // The change's places are those of the whole list, not of the answer.
    change.reset();
}

void MailLists::followEmails(std::optional<RowChange> change, const QString &changedId)
{
    followAnswer(
        m_foundEmails, m_emails, [&changedId](const EmailMessage &e) { return e.id == changedId; }, change,
        &MailLists::pickFoundEmails);
    showEmails(change);
    Q_EMIT emailsChanged();
}

void MailLists::followTasks(std::optional<RowChange> change, const QString &changedId)
{
    followAnswer(
        m_foundTasks, m_tasks, [&changedId](const Task &t) { return t.emailId == changedId; }, change,
        &MailLists::pickFoundTasks);
    showTasks(change);
    Q_EMIT tasksChanged();
}

void MailLists::pickFoundEmails()
{
    if (const auto &answer = m_search.answer())
        m_foundEmails = pickFound(m_emails, answer->emailIds, [](const EmailMessage &e) { return e.id; });
}

void MailLists::pickFoundTasks()
{
    if (const auto &answer = m_search.answer())
        m_foundTasks = pickFound(m_tasks, answer->taskIds, [](const Task &t) { return t.id.value_or(-1); });
}

void MailLists::showEmails(std::optional<RowChange> change)
{
    static const QHash<QString, QString> kNone;
    m_emailModel.show(shownEmails(), shownSearchText(), change, filtered() ? m_search.answer()->snippets : kNone);
}

void MailLists::showTasks(std::optional<RowChange> change)
{
    m_taskModel.show(shownTasks(), m_sortByDue && !filtered(), shownSearchText(), change,
                     m_hideCompleted && !filtered());
}

void MailLists::showLabels()
{
    m_labelModel.show(m_labels, m_selectedLabelId);
}

QCoro::Task<> MailLists::reload()
{
    if (!m_account)
        co_return;
    const std::shared_ptr<const Account> account = m_account;
    const QString key = account->label();
    const QString label = m_selectedLabelId;
    // What was read for another account or label meanwhile is not this list; lists that are gone
    // (the state ended) read nothing more.
    const QPointer<MailLists> self(this);
    const auto stillAskedFor = [&] { return self && account == m_account && label == m_selectedLabelId; };
    QList<EmailMessage> emails = co_await m_context.db().emails(key, label);
    if (!stillAskedFor())
        co_return;
    QList<Task> tasks = co_await m_context.db().tasks(key);
    if (!stillAskedFor())
        co_return;
    holdEmails(std::move(emails));
    m_loaded = true;
    m_tasks = std::move(tasks);
    followEmails();
    followTasks();
}

QCoro::Task<> MailLists::showStored(QList<EmailMessage> emails, std::optional<QList<Task>> tasks)
{
    const std::shared_ptr<const Account> account = m_account;
    holdEmails(std::move(emails));
    m_loaded = true;
    if (!tasks) {
        const QPointer<MailLists> self(this);
        QList<Task> read = co_await m_context.db().tasks(account->label());
        if (!self || account != m_account)
            co_return;
        tasks = std::move(read);
    }
    m_tasks = std::move(*tasks);
    followEmails();
    followTasks();
}

QCoro::Task<> MailLists::reloadEmail(QString id)
{
    if (!m_account)
        co_return;
    if (!m_loaded) {
        co_await reload();
        co_return;
    }
    const std::shared_ptr<const Account> account = m_account;
    const QString label = m_selectedLabelId;
    const QPointer<MailLists> self(this);
    std::optional<EmailMessage> row = co_await m_context.db().email(id);
    // A label switch or another account meanwhile re-reads its own list.
    if (!self || account != m_account || label != m_selectedLabelId || !m_loaded)
        co_return;
    placeEmail(id, std::move(row));
}

QCoro::Task<> MailLists::showEmail(QString id, std::optional<EmailMessage> row)
{
    if (!m_account)
        co_return;
    if (!m_loaded) {
        co_await reload();
        co_return;
    }
    placeEmail(id, std::move(row));
}

void MailLists::holdEmails(QList<EmailMessage> emails)
{
    m_emails = std::move(emails);
    m_emailIds.clear();
    m_emailIds.reserve(m_emails.size());
    for (const EmailMessage &e : std::as_const(m_emails))
        m_emailIds.insert(e.id);
}

void MailLists::placeEmail(const QString &id, std::optional<EmailMessage> row)
{
    const std::shared_ptr<const Account> account = m_account;
    const QString label = m_selectedLabelId;
    if (row) {
        // A list row, as the label's list query gives it.
        row->preview = row->body.left(EmailMessage::kPreviewLength);
        row->body = QString();
        row->html = QString();
    }

    RowChange change;
    // A fetched message is new to the list: only a held one is looked for.
    if (m_emailIds.remove(id)) {
        const auto held =
            std::find_if(m_emails.cbegin(), m_emails.cend(), [&id](const EmailMessage &e) { return e.id == id; });
        change.removedAt = held - m_emails.cbegin();
        m_emails.remove(change.removedAt);
    }
    if (row && row->account == account->label() && row->label == label) {
        // The order of the emails query.
        auto at = std::partition_point(m_emails.begin(), m_emails.end(),
                                       [&](const EmailMessage &e) { return listedBefore(e, *row); });
        change.insertedAt = at - m_emails.begin();
        m_emails.insert(at, *row);
        m_emailIds.insert(id);
    }
    followEmails(change, id);
}

QCoro::Task<> MailLists::reloadTaskFor(QString emailId)
{
    if (!m_account)
        co_return;
    const std::shared_ptr<const Account> account = m_account;
    const QPointer<MailLists> self(this);
    const std::optional<Task> row = co_await m_context.db().taskForEmail(emailId);
    if (!self || account != m_account)
        co_return;

    // One task per e-mail: a view follows the change row by row only when at most one goes.
    const qsizetype before = m_tasks.size();
    const auto held =
        std::find_if(m_tasks.cbegin(), m_tasks.cend(), [&emailId](const Task &t) { return t.emailId == emailId; });
    RowChange change;
    if (held != m_tasks.cend())
        change.removedAt = held - m_tasks.cbegin();
    // A task that moved here from another e-mail (a message stored again under a new id) goes
    // from its old place too: one row per task.
    m_tasks.removeIf([&](const Task &t) { return t.emailId == emailId || (row && row->id && t.id == row->id); });
    if (row && row->isTask && row->account == account->label()) {
        // The tasks query's order: open before done, then newest id first.
        auto at = std::partition_point(m_tasks.begin(), m_tasks.end(), [&](const Task &t) {
            if (t.done != row->done)
                return !t.done;
            return t.id.value_or(0) > row->id.value_or(0);
        });
        change.insertedAt = at - m_tasks.begin();
        m_tasks.insert(at, *row);
    }
    if (before - m_tasks.size() + (change.insertedAt >= 0) > 1)
        followTasks();
    else
        followTasks(change, emailId);
}

QCoro::Task<> MailLists::toggleDone(Task task)
{
    if (!task.id)
        co_return;
    // Flip the record held in the list, not only the copy.
    bool done = !task.done;
    for (Task &held : m_tasks) {
        if (held.id == task.id) {
            held.done = !held.done;
            done = held.done;
        }
    }
    auto write = [db = m_context.sharedDb(), id = *task.id, done] { return db->setTaskDone(id, done); };
    const QPointer<MailLists> self(this);
    co_await m_context.dbWrite(write);
    if (!self)
        co_return;
    Q_EMIT taskDoneToggled(task.emailId);
    // Only this task moves (open before done); the e-mails are not read again.
    co_await reloadTaskFor(task.emailId);
}

void MailLists::startToggleDone(Task task)
{
    m_context.launch(this, [this, task = std::move(task)] { return toggleDone(task); });
}

namespace {
// A day as the views give it; empty or unreadable: none.
QDate dayFrom(const QString &text)
{
    return QDate::fromString(text, Qt::ISODate);
}
} // namespace

QCoro::Task<> MailLists::editTask(QString key, QString description, QDate dueOn)
{
    const std::optional<Task> task = m_taskModel.taskOfKey(key);
    if (!task || !task->id)
        co_return;
    auto write = [db = m_context.sharedDb(), id = *task->id, description, dueOn] {
        return db->editTask(id, description, dueOn);
    };
    const QPointer<MailLists> self(this);
    co_await m_context.dbWrite(write);
    if (self)
        co_await reloadTaskFor(task->emailId);
}

QCoro::Task<> MailLists::addTask(QString description, QDate dueOn, QString emailId)
{
    if (!m_account)
        co_return;
    const QString account = m_account->label();
    auto write = [db = m_context.sharedDb(), account, emailId, description, dueOn] {
        return db->addTask(account, emailId, description, dueOn);
    };
    const QPointer<MailLists> self(this);
    const Task added = co_await m_context.dbWrite(write);
    if (self)
        co_await reloadTaskFor(added.emailId);
}

QCoro::Task<> MailLists::dismissTask(QString key)
{
    const std::optional<Task> task = m_taskModel.taskOfKey(key);
    if (!task || !task->id)
        co_return;
    auto write = [db = m_context.sharedDb(), id = *task->id] { return db->dismissTask(id); };
    const QPointer<MailLists> self(this);
    co_await m_context.dbWrite(write);
    if (self)
        co_await reloadTaskFor(task->emailId);
}

void MailLists::startEditTask(const QString &key, const QString &description, const QString &dueDay)
{
    m_context.launch(this, [this, key, description = description.trimmed(), due = dayFrom(dueDay)] {
        return editTask(key, description, due);
    });
}

void MailLists::startAddTask(const QString &description, const QString &dueDay, const QString &emailId)
{
    m_context.launch(this, [this, description = description.trimmed(), due = dayFrom(dueDay), emailId] {
        return addTask(description, due, emailId);
    });
}

void MailLists::startDismissTask(const QString &key)
{
    m_context.launch(this, [this, key] { return dismissTask(key); });
}

void MailLists::markDone(const QStringList &keys)
{
    for (const QString &key : keys)
        m_taskModel.setDone(key, true);
}

bool MailLists::hasTask(const QString &emailId) const
{
    return std::any_of(m_tasks.cbegin(), m_tasks.cend(), [&emailId](const Task &t) { return t.emailId == emailId; });
}

} // namespace morvell
