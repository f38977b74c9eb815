#include "mailbox_fetch.h"

#include "email/email_source.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QPointer>
#include <deque>
#include <exception>

namespace morvell {

namespace {
// A chained write whose job is in the database's queue.
QCoro::Task<> queued()
{
    co_return;
}
} // namespace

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
    // The messages of one server answer are stored as one write, under way while the next
    // answer is read here. Each write knows the answer it stores (counted from 0).
    QList<EmailMessage> gathered;
    struct Storing {
        qsizetype answer;
        QCoro::Task<> write;
    };
    std::deque<Storing> storing;
    qsizetype answers = 0;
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
            if (message.alreadyStored)
                co_await takeStored(message.id);
            else
                gathered.append(message);
            const bool inHand = run.source->nextInHand();
            if (!gathered.isEmpty() && (gathered.size() >= kGatherMessages || !inHand))
                storing.push_back({answers, store(std::exchange(gathered, {}), rule)});
            if (!inHand)
                ++answers;
            // Before the stream waits on the server for another answer, the answer before this
            // one is stored and shown: the database stores one answer while the next is read,
            // and a stale run asks for at most one more. Writes that ended are let go (their
            // failure thrown) as they end.
            while (!storing.empty() && (storing.front().answer + 1 < answers || storing.front().write.isReady())) {
                QCoro::Task<> oldest = std::move(storing.front().write);
                storing.pop_front();
                co_await std::move(oldest);
            }
            if (run.stale())
                break;
            co_await ++it;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    for (; !storing.empty(); storing.pop_front()) {
        try {
            co_await std::move(storing.front().write);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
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

QCoro::Task<> MailboxFetch::takeStored(QString id)
{
    ++m_fetchedCount;
    if (!m_lists.loaded())
        co_await m_lists.reloadEmail(id);
    Q_EMIT progressChanged();
}

QCoro::Task<> MailboxFetch::store(QList<EmailMessage> messages, StoreRule rule)
{
    // Fetched mail, which a later sync fetches again should it be lost: committed in groups (by
    // count and age, and when the fetch ends). The write chain orders its place in the database's
    // queue; the writes behind it are queued at once, not after its answer, so the database goes
    // from one to the next without waiting on this thread.
    auto answer = std::make_shared<std::optional<QCoro::Task<QList<AppDb::Fetched>>>>();
    auto queue = [db = m_context.sharedDb(), messages, rule, answer] {
        answer->emplace(db->storeFetched(messages, rule));
        return queued();
    };
    co_await m_context.dbWrite(queue);
    const QList<AppDb::Fetched> stored = co_await std::move(**answer);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const EmailMessage &message = messages[i];
        const AppDb::Fetched &fetched = stored[i];
        Q_EMIT emailStored(message);
        ++m_fetchedCount;
        // The row as the store left it, an adoption included.
        co_await m_lists.showEmail(message.id, fetched.row);
        // A replaced row took its task with it; an adopted one brought its task along.
        if (rule == StoreRule::replaceOther || fetched.adopted)
            co_await m_lists.reloadTaskFor(message.id);
        if (fetched.adopted) {
            // The kept row and its task leave the lists under their old id.
            co_await m_lists.reloadEmail(*fetched.adopted);
            co_await m_lists.reloadTaskFor(*fetched.adopted);
        }
        Q_EMIT progressChanged();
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
