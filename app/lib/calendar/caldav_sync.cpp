#include "caldav_sync.h"

#include "core/errors.h"
#include "core/log.h"
#include "export/ical_parts.h"
#include "vtodo.h"

#include <QHash>
#include <QSet>

namespace morvell {

namespace {

// How a to-do on the server meets our task: the fields to write, a done mark to take.
struct Merge {
    TodoFieldSet write;
    std::optional<PulledDone> pulled;
    bool conflict = false;
};

// Fields changed on our side since `synced` (all of them when nothing was synced) are ours to
// write; the rest stay as the server has them. A done mark changed on both sides goes to the later
// change: ours against the server copy's LAST-MODIFIED.
Merge mergeWith(const TodoFields &local, const QDateTime &localDoneAt, const std::optional<TodoFields> &synced,
                const ServerTodo &server)
{
    Merge merge;
    const TodoFieldSet ours = synced ? differingFields(local, *synced) : kAllTodoFields;
    merge.write = ours & differingFields(local, server.fields);
    merge.write.setFlag(TodoField::done, false);
    if (local.done == server.fields.done)
        return merge;
    const bool theirs = !synced || server.fields.done != synced->done;
    // A mark without a change time was not set by the user: a new extraction of the task starts
    // open, and must not reopen what was ticked off.
    const bool mine = ours.testFlag(TodoField::done) && localDoneAt.isValid();
    if (theirs && mine) {
        merge.conflict = true;
        const bool localLater =
            localDoneAt.isValid() && (!server.lastModified.isValid() || localDoneAt > server.lastModified);
        if (localLater)
            merge.write |= TodoField::done;
        else
            merge.pulled = PulledDone{server.fields.done, server.lastModified};
    } else if (theirs || !mine) {
        merge.pulled = PulledDone{server.fields.done, server.lastModified};
    } else {
        merge.write |= TodoField::done;
    }
    return merge;
}

class Pass {
public:
    Pass(std::shared_ptr<AppDb> db, QString account, CaldavAccount caldav, CaldavSyncOptions options)
        : m_db(std::move(db)), m_account(std::move(account)), m_collection(collectionUrl(caldav.url)),
          m_client(std::move(caldav)), m_options(std::move(options))
    {
        if (!m_options.now)
            m_options.now = [] { return QDateTime::currentDateTimeUtc(); };
    }

    QCoro::Task<CaldavSyncCounts> run()
    {
        CalendarState state = co_await m_db->calendarState(m_account);
        if (state.collection != m_collection) {
            co_await prepareCollection();
            const auto op = [db = m_db, account = m_account, collection = m_collection] {
                return db->setCalendarCollection(account, collection);
            };
            co_await write(op);
            state = CalendarState{m_collection, {}, {}};
        }
        m_token = state.syncToken;
        for (const CalendarLink &link : state.links) {
            m_byEmail.insert(link.emailId, link);
            m_emailByHref.insert(link.href, link.emailId);
        }
        const QList<CalendarTask> tasks = co_await m_db->calendarTasks(m_account);
        for (const CalendarTask &task : tasks)
            m_tasks.insert(task.task.emailId, task);

        co_await pull(true);
        bool wrote = false;
        for (const CalendarTask &task : tasks)
            wrote = co_await push(task.task.emailId) || wrote;
        // Our own writes are changes to the collection too: taking the token past them (and
        // whatever else came meanwhile) keeps the next pass from reading them back.
        if (wrote && m_offersChanges)
            co_await pull(false);
        if (m_token != state.syncToken) {
            const auto op = [db = m_db, account = m_account, token = m_token] {
                return db->setCalendarToken(account, token);
            };
            co_await write(op);
        }
        m_counts.requests = m_client.requests();
        co_return m_counts;
    }

private:
    // Callers name the operation before awaiting this: a lambda made inside a co_await
    // expression is destroyed twice by GCC 12.
    QCoro::Task<> write(std::function<QCoro::Task<>()> op)
    {
        if (m_options.write)
            return m_options.write(std::move(op));
        return op();
    }

    QCoro::Task<> prepareCollection()
    {
        const std::optional<CaldavCollection> found = co_await m_client.collection(m_collection);
        if (!found) {
            co_await m_client.makeCalendar(m_collection, m_options.newCollectionName);
            co_return;
        }
        if (!found->holdsTasks)
            throw Failure(
                QStringLiteral("%1 is not a task list: the collection cannot hold to-dos (VTODO)").arg(m_collection));
    }

    // The task app's changes since the token, or all its members when it lists no changes.
    QCoro::Task<> pull(bool mayList)
    {
        std::optional<CaldavChanges> changes = co_await m_client.changesSince(m_collection, m_token);
        bool whole = m_token.isEmpty();
        if (!changes && !m_token.isEmpty()) {
            // A token the server no longer knows: every member again.
            changes = co_await m_client.changesSince(m_collection, QString());
            whole = true;
        }
        m_offersChanges = changes.has_value();
        if (!changes) {
            if (!mayList)
                co_return;
            changes = CaldavChanges{};
            changes->changed = co_await m_client.members(m_collection);
            whole = true;
        }
        m_token = changes->token;

        QSet<QString> present;
        QList<QString> wanted;
        for (const CaldavMember &member : changes->changed) {
            present.insert(member.href);
            const auto email = m_emailByHref.constFind(member.href);
            if (email == m_emailByHref.cend())
                continue; // not one of ours
            const CalendarLink &link = m_byEmail[*email];
            if (!link.dismissed && (member.etag.isEmpty() || member.etag != link.etag.toUtf8()))
                wanted.append(member.href);
        }
        QList<QString> removed = changes->removed;
        if (whole) {
            for (const CalendarLink &link : std::as_const(m_byEmail))
                if (!present.contains(link.href))
                    removed.append(link.href);
        }
        for (const QString &href : std::as_const(removed)) {
            const auto email = m_emailByHref.constFind(href);
            if (email != m_emailByHref.cend() && !m_byEmail[*email].dismissed)
                co_await dismiss(m_byEmail[*email]);
        }
        if (wanted.isEmpty())
            co_return;
        const QList<CaldavObject> objects = co_await m_client.fetch(m_collection, wanted);
        for (const CaldavObject &object : objects) {
            const auto email = m_emailByHref.constFind(object.href);
            if (email != m_emailByHref.cend())
                co_await take(m_byEmail[*email], object);
        }
    }

    QCoro::Task<> dismiss(CalendarLink link)
    {
        link.dismissed = true;
        m_byEmail.insert(link.emailId, link);
        ++m_counts.dismissed;
        const auto op = [db = m_db, account = m_account, link] { return db->saveCalendarLink(account, link); };
        co_await write(op);
    }

    // The server's copy of a linked to-do: its done mark comes back unless ours is the later change;
    // the rest waits for the push.
    QCoro::Task<> take(CalendarLink link, CaldavObject object)
    {
        ServerTodo server;
        try {
            server = readTodo(object.data);
        } catch (const Failure &failure) {
            logLine(QStringLiteral("[caldav] skipped an unreadable to-do: ") + failure.message());
            co_return;
        }
        link.etag = QString::fromUtf8(object.etag);
        link.serverCopy = QString::fromUtf8(object.data);
        std::optional<PulledDone> pulled;
        const auto task = m_tasks.find(link.emailId);
        if (task != m_tasks.end()) {
            const TodoFields local = todoFieldsOf(*task, m_options.reminder);
            std::optional<TodoFields> synced = TodoFields::fromStored(link.synced);
            const Merge merge = mergeWith(local, task->doneChangedAt, synced, server);
            if (merge.conflict)
                ++m_counts.conflicts;
            if (merge.pulled) {
                pulled = merge.pulled;
                task->task.done = pulled->done;
                task->doneChangedAt = pulled->changedAt;
                ++m_counts.pulled;
                m_counts.pulledEmails.append(link.emailId);
            }
            // The done mark both sides now agree on, unless ours is still to be written.
            if (synced && !merge.write.testFlag(TodoField::done)) {
                synced->done = task->task.done;
                link.synced = synced->toStored();
            }
        }
        m_byEmail.insert(link.emailId, link);
        const auto op = [db = m_db, account = m_account, link, pulled] {
            return db->saveCalendarLink(account, link, pulled);
        };
        co_await write(op);
    }

    // Writes our side of one task; true when the server was written.
    QCoro::Task<bool> push(QString emailId)
    {
        const auto task = m_tasks.constFind(emailId);
        if (task == m_tasks.cend())
            co_return false;
        const auto held = m_byEmail.constFind(emailId);
        if (held == m_byEmail.cend())
            co_return co_await create(*task);
        if (held->dismissed)
            co_return false;
        const TodoFields local = todoFieldsOf(*task, m_options.reminder);
        const std::optional<TodoFields> synced = TodoFields::fromStored(held->synced);
        if (synced && *synced == local && !held->etag.isEmpty())
            co_return false;
        co_return co_await update(*held, *task, false);
    }

    QCoro::Task<bool> create(CalendarTask task)
    {
        const QByteArray uid = taskUid(m_account, task.task.emailId);
        const QDateTime now = m_options.now();
        const TodoFields local = todoFieldsOf(task, m_options.reminder);
        CalendarLink link;
        link.emailId = task.task.emailId;
        link.uid = QString::fromUtf8(uid);
        link.href = m_client.pathOf(m_collection) + QString::fromUtf8(uid) + QStringLiteral(".ics");
        const QByteArray data = writeTodo({}, uid, local, kAllTodoFields, task.doneChangedAt, now);
        const CaldavWrite written = co_await m_client.create(link.href, data);
        if (written.status == 412) {
            // It is there already (our record of it was lost): merge into the server's copy.
            ++m_counts.conflicts;
            m_emailByHref.insert(link.href, link.emailId);
            co_return co_await update(link, task, true);
        }
        if (!written.ok())
            throw Failure(QStringLiteral("the CalDAV server refused a new to-do (HTTP %1)").arg(written.status));
        link.etag = QString::fromUtf8(written.etag);
        link.serverCopy = QString::fromUtf8(data);
        link.synced = local.toStored();
        co_await remember(link);
        ++m_counts.created;
        co_return true;
    }

    // Writes the fields changed on our side into the server's copy, fetching it first when its
    // version is unknown (or `refetch`); after a 412 once more with the newer copy.
    QCoro::Task<bool> update(CalendarLink link, CalendarTask task, bool refetch)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            ServerTodo server;
            if (refetch || attempt > 0 || link.etag.isEmpty() || link.serverCopy.isEmpty()) {
                const std::optional<CaldavObject> current = co_await m_client.get(link.href);
                if (!current) {
                    co_await dismiss(link);
                    co_return false;
                }
                link.etag = QString::fromUtf8(current->etag);
                link.serverCopy = QString::fromUtf8(current->data);
                // A write refused for a newer version (not for a deleted to-do) was a conflict.
                if (attempt > 0)
                    ++m_counts.conflicts;
            }
            try {
                server = readTodo(link.serverCopy.toUtf8());
            } catch (const Failure &failure) {
                logLine(QStringLiteral("[caldav] left an unreadable to-do as it is: ") + failure.message());
                co_return false;
            }
            const TodoFields local = todoFieldsOf(task, m_options.reminder);
            const std::optional<TodoFields> synced = TodoFields::fromStored(link.synced);
            const Merge merge = mergeWith(local, task.doneChangedAt, synced, server);
            if (merge.conflict)
                ++m_counts.conflicts;
            if (merge.pulled) {
                task.task.done = merge.pulled->done;
                task.doneChangedAt = merge.pulled->changedAt;
                m_tasks.insert(task.task.emailId, task);
                ++m_counts.pulled;
                m_counts.pulledEmails.append(task.task.emailId);
            }
            TodoFields agreed = todoFieldsOf(task, m_options.reminder);
            if (!merge.write) {
                link.synced = agreed.toStored();
                co_await remember(link, merge.pulled);
                co_return false;
            }
            const QByteArray data = writeTodo(link.serverCopy.toUtf8(), link.uid.toUtf8(), local, merge.write,
                                              task.doneChangedAt, m_options.now());
            if (link.etag.isEmpty()) {
                // A server that names no version cannot be written safely: left for the next pass.
                co_return false;
            }
            const CaldavWrite written = co_await m_client.update(link.href, link.etag.toUtf8(), data);
            if (written.ok()) {
                link.etag = QString::fromUtf8(written.etag);
                link.serverCopy = QString::fromUtf8(data);
                link.synced = agreed.toStored();
                co_await remember(link, merge.pulled);
                ++m_counts.updated;
                co_return true;
            }
            if (written.status == 404 || written.status == 410) {
                co_await dismiss(link);
                co_return false;
            }
            if (written.status != 412)
                throw Failure(QStringLiteral("the CalDAV server refused a change (HTTP %1)").arg(written.status));
            if (merge.pulled)
                co_await remember(link, merge.pulled);
        }
        logLine(QStringLiteral("[caldav] a to-do kept changing while it was written; the next pass tries again"));
        co_return false;
    }

    QCoro::Task<> remember(CalendarLink link, std::optional<PulledDone> pulled = {})
    {
        m_byEmail.insert(link.emailId, link);
        m_emailByHref.insert(link.href, link.emailId);
        const auto op = [db = m_db, account = m_account, link, pulled] {
            return db->saveCalendarLink(account, link, pulled);
        };
        co_await write(op);
    }

    std::shared_ptr<AppDb> m_db;
    QString m_account;
    QString m_collection;
    CaldavClient m_client;
    CaldavSyncOptions m_options;
    QString m_token;
    bool m_offersChanges = false;
    QHash<QString, CalendarLink> m_byEmail;
    QHash<QString, QString> m_emailByHref;
    QHash<QString, CalendarTask> m_tasks;
    CaldavSyncCounts m_counts;
};

} // namespace

QJsonObject CaldavSyncCounts::toJson() const
{
    return {{QStringLiteral("created"), created},     {QStringLiteral("updated"), updated},
            {QStringLiteral("pulled"), pulled},       {QStringLiteral("conflicts"), conflicts},
            {QStringLiteral("dismissed"), dismissed}, {QStringLiteral("requests"), requests}};
}

QCoro::Task<CaldavSyncCounts> syncTasks(std::shared_ptr<AppDb> db, QString account, CaldavAccount caldav,
                                        CaldavSyncOptions options)
{
    auto pass = std::make_unique<Pass>(std::move(db), std::move(account), std::move(caldav), std::move(options));
    co_return co_await pass->run();
}

} // namespace morvell
