#include "app_db.h"

#include "core/errors.h"
#include "core/log.h"
#include "database_error.h"
#include "platform/private_files.h"
#include "platform/services.h"
#include "schema_versions.h"
#include "search_index.h"
#include "sqlite_statement.h"
#include "task_edits.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <sqlite3.h>

namespace morvell {

namespace {

// The records of `rows`. A row that cannot be read (written by another tool, or damaged) is left
// out with a log line rather than taking the whole list, and with it the start, down.
template <class Record>
QList<Record> readRows(const QList<RecordMap> &rows, const char *table,
                       Record (*read)(const RecordMap &) = &Record::fromMap)
{
    QList<Record> records;
    records.reserve(rows.size());
    for (const RecordMap &row : rows) {
        try {
            records.append(read(row));
        } catch (const Failure &failure) {
            logLine(QStringLiteral("[db] skipped an unreadable row of %1 (id %2): ")
                        .arg(QLatin1String(table), row.value(QStringLiteral("id")).toString()) +
                    failure.message());
        }
    }
    return records;
}

// The label list leaves bodies in the file but for the start that the cards preview.
const QString kSelectListRows =
    QStringLiteral("SELECT id, account, sender, subject, '' AS body, NULL AS html, label, date, extracted, "
                   "substr(body, 1, %1) AS preview FROM emails WHERE account = ? AND label = ? "
                   "ORDER BY date DESC, id ASC")
        .arg(EmailMessage::kPreviewLength);

EmailMessage listRow(const RecordMap &map)
{
    EmailMessage row = EmailMessage::fromMap(map);
    row.body = QString();
    row.html = QString();
    row.preview = map.value(QStringLiteral("preview")).toString();
    return row;
}

// One stored row by id, whole, or none. An unreadable row counts as absent, as it is in the lists.
std::optional<EmailMessage> readEmail(sqlite3 *db, const QString &id)
{
    const QList<EmailMessage> rows =
        readRows<EmailMessage>(sql::query(db, QStringLiteral("SELECT * FROM emails WHERE id = ?"), {id}), "emails");
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

// The mark of a row kept from an earlier UIDVALIDITY: "#uv" and that value after its id.
const QString kRetiredMark = QStringLiteral("#uv");

// A stored date as an instant (microseconds since the epoch); none when it cannot be read. The
// texts of one instant differ: local or UTC, with or without the sender's offset.
std::optional<qint64> instantOf(const QVariant &stored)
{
    try {
        const Timestamp date = Timestamp::parse(stored.toString());
        if (date.isValid())
            return date.microsecondsSinceEpoch();
    } catch (const Failure &) {
    }
    return std::nullopt;
}

// Whether a stored row (its sender, subject, date and message_id) is `message`: by Message-ID
// when both have one, else by sender, subject and date as an instant.
bool isSameMessage(const RecordMap &row, const EmailMessage &message)
{
    const QVariant storedId = row.value(QStringLiteral("message_id"));
    if (!storedId.isNull() && !message.messageId.isNull())
        return storedId.toString() == message.messageId;
    if (row.value(QStringLiteral("sender")).toString() != message.sender ||
        row.value(QStringLiteral("subject")).toString() != message.subject || !message.date.isValid())
        return false;
    return instantOf(row.value(QStringLiteral("date"))) == message.date.microsecondsSinceEpoch();
}

const char *const kSelectIdentity = "SELECT id, extracted, sender, subject, date, message_id FROM emails ";

// The row kept from an earlier UIDVALIDITY that is the new row `message`, when exactly one is:
// its extraction and task move to `message`'s row and it goes. Returns its id.
std::optional<QString> adoptKept(sqlite3 *db, const EmailMessage &message)
{
    const QString kept = QString::fromLatin1(kSelectIdentity) +
                         QStringLiteral("WHERE account = ? AND label = ? AND instr(id, ?) > 0 AND ");
    const QVariantList args{message.account, message.label, kRetiredMark};
    QList<RecordMap> candidates;
    if (!message.messageId.isNull())
        candidates = sql::query(db, kept + QStringLiteral("message_id = ?"), args + QVariantList{message.messageId});
    if (candidates.isEmpty()) {
        candidates = sql::query(db, kept + QStringLiteral("sender IS ? AND subject IS ?"),
                                args + QVariantList{message.sender, message.subject});
        candidates.removeIf([&](const RecordMap &row) { return !isSameMessage(row, message); });
    }
    // Batched mail of one sender, subject and second: neither is known to be this one.
    if (candidates.size() != 1)
        return std::nullopt;
    const QString id = candidates.first().value(QStringLiteral("id")).toString();
    sql::exec(db, QStringLiteral("DELETE FROM tasks WHERE email_id = ?"), {message.id});
    sql::exec(db, QStringLiteral("UPDATE tasks SET email_id = ? WHERE email_id = ?"), {message.id, id});
    sql::exec(db, QStringLiteral("DELETE FROM task_edits WHERE email_id = ?"), {message.id});
    sql::exec(db, QStringLiteral("UPDATE task_edits SET email_id = ? WHERE email_id = ?"), {message.id, id});
    sql::exec(db, QStringLiteral("UPDATE emails SET extracted = ? WHERE id = ?"),
              {candidates.first().value(QStringLiteral("extracted")), message.id});
    sql::exec(db, QStringLiteral("DELETE FROM emails WHERE id = ?"), {id});
    return id;
}

// Under StoreRule::replaceOther: a stored row under `message`'s id that is another message goes,
// with its task.
void dropOther(sqlite3 *db, const EmailMessage &message)
{
    const QList<RecordMap> held =
        sql::query(db, QString::fromLatin1(kSelectIdentity) + QStringLiteral("WHERE id = ?"), {message.id});
    if (!held.isEmpty() && !isSameMessage(held.first(), message)) {
        sql::exec(db, QStringLiteral("DELETE FROM tasks WHERE email_id = ?"), {message.id});
        sql::exec(db, QStringLiteral("DELETE FROM task_edits WHERE email_id = ?"), {message.id});
        sql::exec(db, QStringLiteral("DELETE FROM emails WHERE id = ?"), {message.id});
    }
}

// A stored row keeps everything but its label and HTML; one stored before Message-IDs were kept
// gains its own when the message comes again.
void refreshStored(sqlite3 *db, const RecordMap &row)
{
    sql::exec(
        db, QStringLiteral("UPDATE emails SET label = ?, html = ?, message_id = coalesce(message_id, ?) WHERE id = ?"),
        {row.value(QStringLiteral("label")), row.value(QStringLiteral("html")), row.value(QStringLiteral("message_id")),
         row.value(QStringLiteral("id"))});
}

// The writes of upsertEmail, inside the caller's transaction. Returns the id of a kept row that
// was taken over.
std::optional<QString> storeRow(sqlite3 *db, const EmailMessage &message, AppDb::StoreRule rule)
{
    const RecordMap row = message.toMap();
    if (rule == AppDb::StoreRule::replaceOther)
        dropOther(db, message);
    sql::insert(db, QStringLiteral("emails"), row, QStringLiteral("IGNORE"));
    if (sqlite3_changes(db) > 0)
        return rule == AppDb::StoreRule::adoptKept ? adoptKept(db, message) : std::nullopt;
    refreshStored(db, row);
    return std::nullopt;
}

// The writes of storeFetched, inside the caller's transaction: storeRow for each message, with
// the new rows in one statement. The search index then takes them in one pass: a statement of its
// own per row would write the index's pending words out at each.
QList<AppDb::Fetched> storeRows(sqlite3 *db, const QList<EmailMessage> &messages, AppDb::StoreRule rule)
{
    if (rule == AppDb::StoreRule::replaceOther) {
        for (const EmailMessage &message : messages)
            dropOther(db, message);
    }
    QVariantList ids;
    for (const EmailMessage &message : messages)
        ids.append(message.id);
    QSet<QString> held;
    const QString placeholders = QStringLiteral("?,").repeated(ids.size()).chopped(1);
    for (const RecordMap &row :
         sql::query(db, QStringLiteral("SELECT id FROM emails WHERE id IN (%1)").arg(placeholders), ids))
        held.insert(row.value(QStringLiteral("id")).toString());

    QList<RecordMap> rows;
    QList<RecordMap> fresh;
    for (const EmailMessage &message : messages) {
        rows.append(message.toMap());
        if (!held.contains(message.id))
            fresh.append(rows.last());
    }
    sql::insertRows(db, QStringLiteral("emails"), fresh, QStringLiteral("IGNORE"));

    QList<AppDb::Fetched> stored;
    stored.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const EmailMessage &message = messages[i];
        AppDb::Fetched fetched;
        if (held.contains(message.id)) {
            refreshStored(db, rows[i]);
            fetched.row = readEmail(db, message.id);
        } else {
            if (rule == AppDb::StoreRule::adoptKept)
                fetched.adopted = adoptKept(db, message);
            // A new row is the message as it was written, unless it took a kept row's extraction.
            fetched.row = fetched.adopted ? readEmail(db, message.id) : std::optional<EmailMessage>(message);
        }
        stored.append(std::move(fetched));
    }
    return stored;
}

// Runs on the worker: the connection to `path`, opened with `flags`, or a DatabaseError.
void openConnection(sqlite3 *&db, const QString &path, int flags)
{
    const QByteArray file = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(file.constData(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        db = nullptr;
        throw DatabaseError(rc, message + QStringLiteral(" (") + path + QLatin1Char(')'));
    }
    // The wait for a lock covers the first statement too: after a crash, another connection may
    // be rebuilding the log's index right then, and the WAL pragma would fail at once.
    sqlite3_busy_timeout(db, 5000);
    sql::keepStatements(db);
}

// Runs on the worker: opens the file and brings its schema to the current version.
void openAndMigrate(sqlite3 *&db, const QString &path, const search::Progress &progress)
{
    // Created private before SQLite opens it: its -wal and -shm files take the same mode.
    makePrivateFile(path);
    restrictToOwner(path + QStringLiteral("-wal"));
    restrictToOwner(path + QStringLiteral("-shm"));
    openConnection(db, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        if (sqlite3_db_readonly(db, "main") == 1)
            throw DatabaseError(SQLITE_READONLY, QStringLiteral("database is read-only (") + path + QLatin1Char(')'));
        sql::query(db, QStringLiteral("PRAGMA journal_mode=WAL"));
        // Under WAL, NORMAL syncs the log at checkpoints instead of at every commit. The file stays
        // consistent whatever stops the program, and a killed process loses nothing (the log is in
        // the system's cache); only a power cut or a system crash can roll back the last commits.
        // Those are fetched mail and extractions, which the next sync redoes; what the user
        // changes by hand is written durably (sql::durably). Fetched mail is also committed in
        // groups (SqliteWorker), which writes each page of the log once per group instead of once
        // per message.
        sql::exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
        sql::query(db, QStringLiteral("PRAGMA busy_timeout=5000"));
        // A grouped write's savepoint journal (one message's pages) stays in memory instead of a
        // temporary file written page by page.
        sql::exec(db, QStringLiteral("PRAGMA temp_store=MEMORY"));
        search::prepareConnection(db);
        schema::bringToCurrent(db, path, progress);
    } catch (...) {
        sql::close(db);
        throw;
    }
}

// Runs on the worker: opens an existing file for reading only, at whatever version it is.
void openForReading(sqlite3 *&db, const QString &path)
{
    openConnection(db, path, SQLITE_OPEN_READONLY);
    try {
        const int version = schema::userVersion(db);
        if (version > AppDb::kSchemaVersion)
            throw schema::newerThanThisProgram(version, path);
        if (version < schema::kOldestReadableVersion)
            throw DatabaseError(SQLITE_ERROR,
                                QStringLiteral("database schema version %1 is too old to read without an upgrade; "
                                               "the program upgrades it when it opens it (%2)")
                                    .arg(version)
                                    .arg(path));
    } catch (...) {
        sql::close(db);
        throw;
    }
}

} // namespace

AppDb::AppDb(std::unique_ptr<SqliteWorker> worker, QString path) : m_worker(std::move(worker)), m_path(std::move(path))
{
}

QCoro::Task<std::shared_ptr<AppDb>> AppDb::open(OpenProgress progress)
{
    const QString dir = directories().documentsDir();
    const QString path = QDir(dir).filePath(QStringLiteral("morvell.db"));
    co_return co_await openFile(path, std::move(progress));
}

QCoro::Task<std::shared_ptr<AppDb>> AppDb::openFile(QString path, OpenProgress progress)
{
    makePrivateFolder(QFileInfo(path).absolutePath());
    auto worker = std::make_unique<SqliteWorker>();
    // The worker posts each report to `receiver`, which lives on this thread until the open has
    // ended (every post happens before that); deleting it drops what is still queued.
    auto receiver = std::make_unique<QObject>();
    search::Progress report;
    if (progress) {
        report = [target = receiver.get(), progress](qint64 done, qint64 total) {
            QMetaObject::invokeMethod(
                target, [progress, done, total] { progress(done, total); }, Qt::QueuedConnection);
        };
    }
    QFuture<void> opened = worker->run<void>([path, report](sqlite3 *&db) { openAndMigrate(db, path, report); });
    co_await opened;
    co_return std::shared_ptr<AppDb>(new AppDb(std::move(worker), path));
}

QCoro::Task<std::shared_ptr<AppDb>> AppDb::openReadOnly(QString path)
{
    auto worker = std::make_unique<SqliteWorker>();
    QFuture<void> opened = worker->run<void>([path](sqlite3 *&db) { openForReading(db, path); });
    co_await opened;
    co_return std::shared_ptr<AppDb>(new AppDb(std::move(worker), path));
}

QCoro::Task<QList<Task>> AppDb::tasks(QString account)
{
    auto pending = m_worker->read<QList<Task>>([account](sqlite3 *&db) {
        return readRows<Task>(
            sql::query(
                db, QStringLiteral("SELECT * FROM tasks WHERE account = ? AND is_task = 1 ORDER BY done ASC, id DESC"),
                {account}),
            "tasks");
    });
    co_return co_await pending;
}

QCoro::Task<QList<EmailMessage>> AppDb::emails(QString account, QString label)
{
    auto pending = m_worker->read<QList<EmailMessage>>([account, label](sqlite3 *&db) {
        // Rows with texts of another kind are read whole only to say why they are left out.
        const QList<RecordMap> odd =
            sql::query(db,
                       QStringLiteral("SELECT * FROM emails WHERE account = ? AND label = ? AND ") +
                           QLatin1String(schema::kOddTexts),
                       {account, label});
        QSet<QString> unreadable;
        for (const RecordMap &row : odd) {
            static_cast<void>(readRows<EmailMessage>({row}, "emails"));
            unreadable.insert(row.value(QStringLiteral("id")).toString());
        }
        QList<EmailMessage> rows =
            readRows<EmailMessage>(sql::query(db, kSelectListRows, {account, label}), "emails", &listRow);
        if (!unreadable.isEmpty())
            rows.removeIf([&](const EmailMessage &e) { return unreadable.contains(e.id); });
        // The index gives the order of the date texts, which is that of their instants while they
        // have one form; rows of other versions or zones take their place by instant.
        if (!std::is_sorted(rows.cbegin(), rows.cend(), &listedBefore))
            std::stable_sort(rows.begin(), rows.end(), &listedBefore);
        return rows;
    });
    co_return co_await pending;
}

QCoro::Task<std::optional<EmailMessage>> AppDb::email(QString id)
{
    auto pending = m_worker->read<std::optional<EmailMessage>>([id](sqlite3 *&db) { return readEmail(db, id); });
    co_return co_await pending;
}

QCoro::Task<std::optional<Task>> AppDb::taskForEmail(QString emailId)
{
    auto pending = m_worker->read<std::optional<Task>>([emailId](sqlite3 *&db) -> std::optional<Task> {
        const QList<Task> rows = readRows<Task>(
            sql::query(db, QStringLiteral("SELECT * FROM tasks WHERE email_id = ?"), {emailId}), "tasks");
        if (rows.isEmpty())
            return std::nullopt;
        return rows.first();
    });
    co_return co_await pending;
}

QCoro::Task<> AppDb::upsertEmail(EmailMessage message, bool replaceOther)
{
    const StoreRule rule = replaceOther ? StoreRule::replaceOther : StoreRule::keep;
    auto pending = m_worker->run<void>([message, rule](sqlite3 *&db) {
        // One transaction: the row is stored whole or not at all.
        sql::transaction(db, [&] { storeRow(db, message, rule); });
    });
    co_await pending;
}

QCoro::Task<QList<AppDb::Fetched>> AppDb::storeFetched(QList<EmailMessage> messages, StoreRule rule)
{
    // Each row and what it takes over are one write with the rest: a crash keeps all or none.
    const int writes = int(messages.size());
    auto pending = m_worker->run<QList<Fetched>>(
        [messages = std::move(messages), rule](sqlite3 *&db) { return storeRows(db, messages, rule); },
        SqliteWorker::Kind::grouped, writes);
    co_return co_await pending;
}

QCoro::Task<> AppDb::commitGrouped()
{
    auto pending = m_worker->run<void>([](sqlite3 *&) {}, SqliteWorker::Kind::commit);
    co_await pending;
}

QCoro::Task<StoredMessages> AppDb::storedMessages(QString account, QString label)
{
    auto pending = m_worker->read<StoredMessages>([account, label](sqlite3 *&db) {
        StoredMessages stored;
        const QList<RecordMap> rows = sql::query(
            db, QStringLiteral("SELECT id, date FROM emails WHERE account = ? AND label = ?"), {account, label});
        stored.ids.reserve(rows.size());
        stored.dates.reserve(rows.size());
        for (const RecordMap &row : rows) {
            const QString id = row.value(QStringLiteral("id")).toString();
            stored.ids.insert(id);
            if (id.contains(kRetiredMark))
                stored.keptRows = true;
            try {
                stored.dates.insert(id, Timestamp::parse(row.value(QStringLiteral("date")).toString()).dateTime());
            } catch (const Failure &) {
                // No usable date: the source asks the server for this one's place.
            }
        }
        const QList<RecordMap> state =
            sql::query(db, QStringLiteral("SELECT uid_validity FROM mailbox_state WHERE account = ? AND mailbox = ?"),
                       {account, label});
        if (!state.isEmpty())
            stored.uidValidity = state.first().value(QStringLiteral("uid_validity")).toLongLong();
        return stored;
    });
    co_return co_await pending;
}

QCoro::Task<> AppDb::setUidValidity(QString account, QString mailbox, qint64 uidValidity, bool dropStored)
{
    auto pending = m_worker->run<void>([account, mailbox, uidValidity, dropStored](sqlite3 *&db) {
        sql::transaction(db, [&] {
            if (dropStored) {
                sql::exec(db,
                          QStringLiteral("DELETE FROM tasks WHERE email_id IN "
                                         "(SELECT id FROM emails WHERE account = ? AND label = ?)"),
                          {account, mailbox});
                sql::exec(db,
                          QStringLiteral("DELETE FROM task_edits WHERE email_id IN "
                                         "(SELECT id FROM emails WHERE account = ? AND label = ?)"),
                          {account, mailbox});
                sql::exec(db, QStringLiteral("DELETE FROM emails WHERE account = ? AND label = ?"), {account, mailbox});
            }
            sql::exec(db,
                      QStringLiteral("INSERT OR REPLACE INTO mailbox_state (account, mailbox, uid_validity) "
                                     "VALUES (?, ?, ?)"),
                      {account, mailbox, uidValidity});
        });
    });
    co_await pending;
}

QCoro::Task<> AppDb::retireMailbox(QString account, QString mailbox, qint64 uidValidity)
{
    auto pending = m_worker->run<void>([account, mailbox, uidValidity](sqlite3 *&db) {
        sql::transaction(db, [&] {
            const QList<RecordMap> state = sql::query(
                db, QStringLiteral("SELECT uid_validity FROM mailbox_state WHERE account = ? AND mailbox = ?"),
                {account, mailbox});
            const QString suffix =
                kRetiredMark + (state.isEmpty() ? QStringLiteral("0")
                                                : state.first().value(QStringLiteral("uid_validity")).toString());
            const QVariantList args = {suffix, account, mailbox, kRetiredMark};
            // Rows kept from an even earlier UIDVALIDITY keep the ids they have.
            sql::exec(db,
                      QStringLiteral("UPDATE OR REPLACE tasks SET email_id = email_id || ? WHERE email_id IN "
                                     "(SELECT id FROM emails WHERE account = ? AND label = ? AND instr(id, ?) = 0)"),
                      args);
            sql::exec(db,
                      QStringLiteral("UPDATE OR REPLACE task_edits SET email_id = email_id || ? WHERE email_id IN "
                                     "(SELECT id FROM emails WHERE account = ? AND label = ? AND instr(id, ?) = 0)"),
                      args);
            sql::exec(db,
                      QStringLiteral("UPDATE OR REPLACE emails SET id = id || ? "
                                     "WHERE account = ? AND label = ? AND instr(id, ?) = 0"),
                      args);
            sql::exec(db,
                      QStringLiteral("INSERT OR REPLACE INTO mailbox_state (account, mailbox, uid_validity) "
                                     "VALUES (?, ?, ?)"),
                      {account, mailbox, uidValidity});
        });
    });
    co_await pending;
}

QCoro::Task<> AppDb::markExtracted(QString emailId)
{
    auto pending = m_worker->run<void>([emailId](sqlite3 *&db) {
        sql::exec(db, QStringLiteral("UPDATE emails SET extracted = 1 WHERE id = ?"), {emailId});
    });
    co_await pending;
}

QCoro::Task<> AppDb::saveTask(Task task)
{
    auto pending = m_worker->run<void>([task](sqlite3 *&db) {
        sql::transaction(db, [&] {
            Task stored = task;
            if (withTaskEdits(db, stored))
                sql::insert(db, QStringLiteral("tasks"), stored.toMap(), QStringLiteral("REPLACE"));
        });
    });
    co_await pending;
}

QCoro::Task<bool> AppDb::saveExtraction(Task task, EmailMessage extracted)
{
    auto pending = m_worker->run<bool>([task, extracted](sqlite3 *&db) {
        bool applied = false;
        sql::transaction(db, [&] {
            // The same message as the one extracted: a row replaced meanwhile keeps neither.
            const QList<RecordMap> rows =
                sql::query(db, QString::fromLatin1(kSelectIdentity) + QStringLiteral("WHERE id = ?"), {extracted.id});
            if (rows.isEmpty() || !isSameMessage(rows.first(), extracted))
                return;
            // What the user changed of this e-mail's task outlives the model's new answer.
            Task stored = task;
            if (withTaskEdits(db, stored))
                sql::insert(db, QStringLiteral("tasks"), stored.toMap(), QStringLiteral("REPLACE"));
            sql::exec(db, QStringLiteral("UPDATE emails SET extracted = 1 WHERE id = ?"), {extracted.id});
            applied = true;
        });
        return applied;
    });
    co_return co_await pending;
}

QCoro::Task<> AppDb::setTaskDone(qint64 taskId, bool done)
{
    // A tick is the user's own work: on disk before the call returns.
    auto pending = m_worker->run<void>([taskId, done](sqlite3 *&db) {
        sql::durably(db, [&] {
            // The time only moves with the mark: the same tick twice is not a newer change.
            sql::exec(db, QStringLiteral("UPDATE tasks SET done = ?, done_changed_at = ? WHERE id = ? AND done != ?"),
                      {done ? 1 : 0, calendarTime(QDateTime::currentDateTimeUtc()), taskId, done ? 1 : 0});
        });
    });
    co_await pending;
}

QCoro::Task<> AppDb::wipe(QString account)
{
    // One transaction, so a failure cannot leave tasks whose e-mails are gone; durable, so mail
    // the user removed does not come back after a power cut. The removed texts and the index's
    // words for them are overwritten, not just unlinked, and the log that still holds them is
    // emptied: the file no longer tells what the mail said.
    auto pending = m_worker->run<void>([account](sqlite3 *&db) {
        sql::query(db, QStringLiteral("PRAGMA secure_delete = ON"));
        // Off again however the wipe ends: other writes need no overwriting.
        const auto restore = qScopeGuard(
            [connection = db] { sqlite3_exec(connection, "PRAGMA secure_delete = OFF", nullptr, nullptr, nullptr); });
        sql::durably(db, [&] {
            sql::transaction(db, [&] {
                sql::exec(db, QStringLiteral("DELETE FROM emails WHERE account = ?"), {account});
                sql::exec(db, QStringLiteral("DELETE FROM tasks WHERE account = ?"), {account});
                sql::exec(db, QStringLiteral("DELETE FROM task_edits WHERE account = ?"), {account});
                sql::exec(db, QStringLiteral("DELETE FROM mailbox_state WHERE account = ?"), {account});
                // The task app keeps its copies; the texts kept of them here go with the mail.
                sql::exec(db, QStringLiteral("DELETE FROM calendar_links WHERE account = ?"), {account});
                sql::exec(db, QStringLiteral("DELETE FROM calendar_accounts WHERE account = ?"), {account});
                search::forgetRemovedWords(db);
            });
            // At the durable level, the emptied log is synced as well.
            sql::query(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        });
    });
    co_await pending;
}

QCoro::Task<> AppDb::resetExtractions()
{
    // One transaction, so a failure cannot leave e-mails marked extracted without their tasks;
    // durable, as the caller records the new model right after it (outside this file).
    auto pending = m_worker->run<void>([](sqlite3 *&db) {
        sql::durably(db, [&] {
            sql::transaction(db, [&] {
                // The tasks the user wrote stay; the edits of the others come back with their
                // e-mails' new extraction.
                sql::exec(db, QStringLiteral("DELETE FROM tasks WHERE email_id NOT IN "
                                             "(SELECT email_id FROM task_edits WHERE added = 1)"));
                sql::exec(db, QStringLiteral("UPDATE emails SET extracted = 0"));
            });
        });
    });
    co_await pending;
}

QCoro::Task<AppDb::Info> AppDb::info()
{
    auto pending = m_worker->run<Info>([](sqlite3 *&db) {
        auto count = [db](const char *statement) {
            return sql::query(db, QString::fromLatin1(statement)).value(0).entries().value(0).second.toLongLong();
        };
        Info info;
        info.schemaVersion = schema::userVersion(db);
        info.emails = count("SELECT COUNT(*) FROM emails");
        info.extracted = count("SELECT COUNT(*) FROM emails WHERE extracted = 1");
        info.tasks = count("SELECT COUNT(*) FROM tasks");
        info.openTasks = count("SELECT COUNT(*) FROM tasks WHERE is_task = 1 AND done = 0");
        return info;
    });
    co_return co_await pending;
}

QCoro::Task<> AppDb::revertToVersion(QString path, int version)
{
    schema::checkRevertible(version);
    // Opening first brings any older file to this version, so what is left is a file of `version`.
    const std::shared_ptr<AppDb> opened = co_await openFile(path);
    auto pending = opened->m_worker->run<void>([version](sqlite3 *&db) { schema::revertToVersion(db, version); });
    co_await pending;
}

} // namespace morvell
