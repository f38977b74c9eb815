#pragma once

#include "calendar_link.h"
#include "email/stored_messages.h"
#include "models/email_message.h"
#include "models/task.h"
#include "schema_versions.h"
#include "search_index.h"
#include "sqlite_worker.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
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
    // The way back for an older program: opens the file at `path` (bringing it to this version
    // first), removes what the versions after `version` added and sets `version` (3 to 6), so
    // that a program of that version opens it as its own. Version 6 loses the record of what the
    // user edited, added and dismissed (the rows keep the edits); version 5 the task app's sync state
    // and the done marks' times, version 4 the Message-IDs too, version 3 also the search index; this program adds them
    // back at its next open (the Message-IDs as the messages are fetched again).
    static QCoro::Task<> revertToVersion(QString path, int version);

    QCoro::Task<QList<Task>> tasks(QString account);
    // The list rows of a label, newest first: without body and HTML.
    QCoro::Task<QList<EmailMessage>> emails(QString account, QString label);
    // One stored row by id, whole, or none.
    QCoro::Task<std::optional<EmailMessage>> email(QString id);
    QCoro::Task<std::optional<Task>> taskForEmail(QString emailId);
    // How a message meets the rows stored before it. Two rows are the same message when their
    // Message-IDs are equal, or, where either has none, their sender, subject and date (as an
    // instant, whatever form and zone its text has) are.
    enum class StoreRule {
        // A row under its id stays as it is.
        keep,
        // A row under its id that is another message is replaced, and its task dropped.
        replaceOther,
        // A new row takes over what a row kept from an earlier UIDVALIDITY had when that row is
        // the same message, and only one is: its extraction and task (done mark included); the
        // kept row goes. Two rows that could be it take nothing: a task on the wrong e-mail is
        // worse than a row shown twice.
        adoptKept,
    };
    // A stored row keeps everything but its label and HTML, and gains a Message-ID it lacked.
    QCoro::Task<> upsertEmail(EmailMessage message, bool replaceOther = false);
    struct Fetched {
        // The row as email() reads it right after.
        std::optional<EmailMessage> row;
        // The id of the kept row that was taken over and went.
        std::optional<QString> adopted;
    };
    // upsertEmail for fetched mail, which the next sync fetches again when it is lost: stored in
    // the worker's group of writes (SqliteWorker::Kind::grouped), with what `rule` takes over.
    // Messages that came together are one write, all of them or none; one Fetched each, in order.
    QCoro::Task<QList<Fetched>> storeFetched(QList<EmailMessage> messages, StoreRule rule = StoreRule::keep);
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
    QCoro::Task<> markExtracted(QString emailId);
    QCoro::Task<> saveTask(Task task);
    // Stores an extraction's task and marks its e-mail extracted, in one transaction, only while
    // the row under its id is still the same message as `extracted`; false if not.
    QCoro::Task<bool> saveExtraction(Task task, EmailMessage extracted);
    // Ticks or unticks a task and records when, which decides against a change made elsewhere.
    QCoro::Task<> setTaskDone(qint64 taskId, bool done);
    QCoro::Task<> wipe(QString account);

    // The user's own changes to tasks (app_db_task_edits.cpp), kept apart from the rows so that a
    // re-extraction of the e-mail keeps them. Each is on disk before it returns.
    //
    // Sets a task's description and due day (invalid: none); only what differs from the row is
    // recorded as the user's, so the rest still follows the extraction. The due words stay.
    QCoro::Task<> editTask(qint64 taskId, QString description, QDate dueOn);
    // Stores a task the user wrote, linked to the e-mail `emailId` or, when it is empty, to none
    // (the task then gets a key of its own). No extraction of that e-mail replaces it. Returns
    // the stored row.
    QCoro::Task<Task> addTask(QString account, QString emailId, QString description, QDate dueOn);
    // Takes a task off the list as not a task; no later extraction of its e-mail brings it back.
    QCoro::Task<> dismissTask(qint64 taskId);
    QCoro::Task<> resetExtractions();

    // Search as the user types: every word of `text` must be found (the last one also as the
    // start of a word), accents and case aside; the text is never query syntax. Best match
    // first, then newest. E-mails by sender, subject and body, of one label (every label when
    // `label` is empty); tasks by their own texts and their e-mail's sender and subject.
    QCoro::Task<QStringList> searchEmails(QString account, QString label, QString text);
    QCoro::Task<QList<qint64>> searchTasks(QString account, QString text);
    // The three at once, as one keystroke asks for them (see search::everything).
    QCoro::Task<search::Hits> search(QString account, QString label, QString text);
    // A few words of each of these e-mails' bodies around the words of `text`, as plain text.
    QCoro::Task<QHash<QString, QString>> bodySnippets(QString text, QStringList ids);

    // The task app's side (app_db_calendar.cpp). The listed tasks of an account with what their
    // calendar copies are made of, and the account's sync state.
    QCoro::Task<QList<CalendarTask>> calendarTasks(QString account);
    QCoro::Task<CalendarState> calendarState(QString account);
    // Records the collection the account syncs with; another collection than the one recorded
    // starts over (its links and token go).
    QCoro::Task<> setCalendarCollection(QString account, QString collection);
    QCoro::Task<> setCalendarToken(QString account, QString token);
    // Records one task's link, with the done mark the task app gave it, in one write.
    QCoro::Task<> saveCalendarLink(QString account, CalendarLink link, std::optional<PulledDone> pulled = {});
    // Forgets every account's task collection and links (the task app was disconnected); the
    // tasks stay.
    QCoro::Task<> forgetCalendars();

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
