#include "mailbox_fetch.h"

#include "email/email_source.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QPointer>
#include <exception>

namespace morvell {

MailboxFetch::MailboxFetch(StateContext &context, MailLists &lists) : m_context(context), m_lists(lists)
{
}

void MailboxFetch::begin()
{
    m_fetching = true;
    m_fetchedCount = 0;
    m_fetchTotal.reset();
}

QCoro::Task<> MailboxFetch::run(SyncRun run, QString labelId, int windowDays)
{
    const QPointer<MailboxFetch> self(this);
    auto onTotal = [self, run](int total) {
        if (!self || run.stale())
            return;
        self->m_fetchTotal = total;
        Q_EMIT self->progressChanged();
    };
    AppDb &db = m_context.db();
    // What is stored already, read once: those messages are not fetched again.
    StoredMessages stored = co_await db.storedMessages(run.account->label(), labelId);
    // An emptied list (after a label change, or at a fresh start) is read while the server
    // answers and shown with the first message. The read is queued on the database before that
    // message's store, so the store's own row is then added to it like any other.
    std::optional<QCoro::Task<QList<EmailMessage>>> storedList;
    if (!m_lists.loaded())
        storedList.emplace(db.emails(run.account->label(), labelId));
    const Recorded recorded{stored.uidValidity, !stored.ids.isEmpty(), stored.keptRows};
    struct Announced {
        QString mailbox;
        std::optional<qint64> validity;
    };
    auto announced = std::make_shared<Announced>();
    stored.onUidValidity = [announced](const QString &mailbox, qint64 validity) { *announced = {mailbox, validity}; };
    bool validityChecked = false;
    StoreRule rule = StoreRule::keep;
    // Whatever ends the fetch, what it stored is committed before it returns.
    auto commit = [db = m_context.sharedDb()] { return db->commitGrouped(); };
    std::exception_ptr failure;
    try {
        // Leaving this scope drops the generator, which cancels the source before its next request.
        QCoro::AsyncGenerator<EmailMessage> stream =
            run.source->fetchRecent(labelId, windowDays, onTotal, std::move(stored));
        auto it = co_await stream.begin();
        while (!run.stale()) {
            if (!validityChecked && announced->validity) {
                validityChecked = true;
                rule = co_await recordUidValidity(run, labelId, announced->mailbox, recorded, *announced->validity);
                continue;
            }
            if (it == stream.end())
                break;
            const EmailMessage message = *it;
            if (!m_lists.loaded() && storedList) {
                // After a label change the stored rows come back into the list with the first.
                QCoro::Task<QList<EmailMessage>> read = std::move(*storedList);
                storedList.reset();
                QList<EmailMessage> emails = co_await read;
                if (run.stale())
                    break;
                co_await m_lists.showStored(std::move(emails));
                // A disconnect meanwhile has queued its wipe: nothing may be stored after it.
                if (run.stale())
                    break;
            }
            co_await take(message, rule);
            co_await ++it;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await m_context.dbWrite(commit);
        } catch (...) {
            // The fetch's own failure is the one to report.
        }
        std::rethrow_exception(failure);
    }
    co_await m_context.dbWrite(commit);
    if (!run.stale()) {
        m_fetching = false;
        Q_EMIT progressChanged();
    }
}

QCoro::Task<> MailboxFetch::take(EmailMessage message, StoreRule rule)
{
    if (message.alreadyStored) {
        ++m_fetchedCount;
        if (!m_lists.loaded())
            co_await m_lists.reloadEmail(message.id);
        Q_EMIT progressChanged();
        co_return;
    }
    // Fetched mail, which a later sync fetches again should it be lost: committed in groups (by
    // count and age, and when the fetch ends).
    auto upsert = [db = m_context.sharedDb(), message, rule] { return db->storeFetched(message, rule); };
    AppDb::Fetched stored = co_await m_context.dbWrite(upsert);
    Q_EMIT emailStored(message);
    ++m_fetchedCount;
    // The row as the store left it, an adoption included.
    co_await m_lists.showEmail(message.id, std::move(stored.row));
    Q_EMIT progressChanged();
    // A replaced row took its task with it; an adopted one brought its task along.
    if (rule == StoreRule::replaceOther || stored.adopted)
        co_await m_lists.reloadTaskFor(message.id);
    if (stored.adopted) {
        // The kept row and its task leave the lists under their old id.
        co_await m_lists.reloadEmail(*stored.adopted);
        co_await m_lists.reloadTaskFor(*stored.adopted);
    }
}

QCoro::Task<MailboxFetch::StoreRule> MailboxFetch::recordUidValidity(SyncRun run, QString labelId, QString mailbox,
                                                                     Recorded recorded, qint64 current)
{
    if (mailbox != labelId) {
        // What was read under the label says nothing of the mailbox the source selected.
        const StoredMessages selected = co_await m_context.db().storedMessages(run.account->label(), mailbox);
        recorded = {selected.uidValidity, !selected.ids.isEmpty(), selected.keptRows};
        if (run.stale())
            co_return StoreRule::keep;
    }
    // Rows kept from an earlier UIDVALIDITY that no message has taken over yet (a re-fetch was
    // cut short): each new message may still be one of them.
    if (recorded.uidValidity == current)
        co_return recorded.keptRows ? StoreRule::adoptKept : StoreRule::keep;
    const QString account = run.account->label();
    if (!recorded.uidValidity) {
        auto write = [db = m_context.sharedDb(), account, mailbox, current] {
            return db->setUidValidity(account, mailbox, current, false);
        };
        co_await m_context.dbWrite(write);
        // None recorded: rows stored before may be other messages under the same ids; each one
        // that comes again replaces a row that differs.
        co_return recorded.hadIds ? StoreRule::replaceOther : StoreRule::keep;
    }
    // Another UIDVALIDITY: the stored ids name other messages now. Their rows stay as history
    // under other ids; a message that comes again takes its extraction and done mark back.
    auto write = [db = m_context.sharedDb(), account, mailbox, current] {
        return db->retireMailbox(account, mailbox, current);
    };
    co_await m_context.dbWrite(write);
    if (!run.stale())
        co_await m_lists.reload();
    co_return StoreRule::adoptKept;
}

} // namespace morvell
