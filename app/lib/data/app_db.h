#pragma once

#include "email/stored_messages.h"
#include "models/email_message.h"
#include "models/task.h"
#include "schema_versions.h"
#include "sqlite_worker.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace morvell {

// The local store of e-mails and extraction results ("morvell.db"). Every operation runs on the
// database worker and completes asynchronously; failures surface as DatabaseError.
class AppDb {
public:
    static constexpr int kSchemaVersion = schema::kCurrentVersion;

    // Rows done of all, while an open builds the search index over stored rows (an upgrade): on
    // the thread that opens, from (0, total) on. Reports still queued when the open ends are
    // dropped.
    using OpenProgress = std::function<void(qint64 done, qint64 total)>;

    // Opens (creating and upgrading) "morvell.db" in the documents directory.
    static QCoro::Task<std::shared_ptr<AppDb>> open(OpenProgress progress = {});
    // Opens the database at `path`; its folder is created when missing.
    static QCoro::Task<std::shared_ptr<AppDb>> openFile(QString path, OpenProgress progress = {});
    // Opens the existing database at `path` only to read it: nothing is created, upgraded or
    // written, so an older program can still open the file afterwards. Files from version 2 on
    // can be read; `info()` then reports the version found.
    static QCoro::Task<std::shared_ptr<AppDb>> openReadOnly(QString path);
    // The way back for an older program: opens the file at `path`, removes the search index and
    // its triggers and sets the version to 3, so that a version-3 program opens it as its own.
    // This program builds the index again at its next open.
    static QCoro::Task<> revertToVersion3(QString path);

    QCoro::Task<QList<Task>> tasks(QString account);
    // The list rows of a label, newest first: without body and HTML.
    QCoro::Task<QList<EmailMessage>> emails(QString account, QString label);
    // One stored row by id, whole, or none.
    QCoro::Task<std::optional<EmailMessage>> email(QString id);
    QCoro::Task<std::optional<Task>> taskForEmail(QString emailId);
    // `replaceOther`: a stored row under the same id that is another message (sender, subject or
    // date differ) is replaced and its task dropped, instead of kept.
    QCoro::Task<> upsertEmail(EmailMessage message, bool replaceOther = false);
    // upsertEmail for fetched mail, which the next sync fetches again when it is lost: stored in
    // the worker's group of writes (SqliteWorker::Kind::grouped). Returns the row as email()
    // reads it right after.
    QCoro::Task<std::optional<EmailMessage>> storeFetched(EmailMessage message, bool replaceOther = false);
    // Commits the group of writes now; throws what the commit met, or what lost an earlier group
    // after its writes were answered.
    QCoro::Task<> commitGrouped();
    // The ids stored for an account and label, and the mailbox's recorded UIDVALIDITY.
    QCoro::Task<StoredMessages> storedMessages(QString account, QString label);
    // Records a mailbox's UIDVALIDITY; `dropStored` first deletes its e-mails and their tasks
    // (their ids name other messages now).
    QCoro::Task<> setUidValidity(QString account, QString mailbox, qint64 uidValidity, bool dropStored);
    // Records another UIDVALIDITY and keeps the mailbox's rows as history: their ids (and their
    // tasks' references) move out of the UID key space, so new UIDs name only new rows.
    QCoro::Task<> retireMailbox(QString account, QString mailbox, qint64 uidValidity);
    // When a kept row is the same message as `message` (same sender, subject and date), its
    // extraction and task (done mark included) move to `message`'s row and the kept row goes.
    // Returns the id of the row that went.
    QCoro::Task<std::optional<QString>> adoptRetired(EmailMessage message);
    QCoro::Task<> markExtracted(QString emailId);
    QCoro::Task<> saveTask(Task task);
    // Stores an extraction's task and marks its e-mail extracted, in one transaction, only while
    // the row is still the message `extracted` (same id, sender, subject and date); false if not.
    QCoro::Task<bool> saveExtraction(Task task, EmailMessage extracted);
    QCoro::Task<> setTaskDone(qint64 taskId, bool done);
    QCoro::Task<> wipe(QString account);
    QCoro::Task<> resetExtractions();

    // Search as the user types: every word of `text` must be found (the last one also as the
    // start of a word), accents and case aside; the text is never query syntax. Best match
    // first, then newest. E-mails by sender, subject and body, of one label (every label when
    // `label` is empty); tasks by their own texts and their e-mail's sender and subject.
    QCoro::Task<QStringList> searchEmails(QString account, QString label, QString text);
    QCoro::Task<QList<qint64>> searchTasks(QString account, QString text);

    struct Info {
        int schemaVersion = 0;
        qint64 emails = 0;
        qint64 tasks = 0;     // all rows
        qint64 openTasks = 0; // is_task = 1 and done = 0
        qint64 extracted = 0; // e-mails with extracted = 1
    };
    QCoro::Task<Info> info();

    const QString &path() const { return m_path; }

private:
    AppDb(std::unique_ptr<SqliteWorker> worker, QString path);

    std::unique_ptr<SqliteWorker> m_worker;
    QString m_path;
};

} // namespace morvell
