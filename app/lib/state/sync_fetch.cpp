#include "sync_controller.h"

#include "email/email_source.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QPointer>

namespace morvell {

QCoro::Task<bool> SyncController::fetchAndExtract(SyncRun run)
{
    m_queue.setFetchStreamOpen(true);
    QCoro::Task<bool> worker = m_queue.run(run);
    try {
        co_await fetchCurrentLabel(run);
    } catch (...) {
        m_queue.setFetchStreamOpen(false);
        throw;
    }
    m_queue.setFetchStreamOpen(false);
    co_return co_await worker;
}

QCoro::Task<> SyncController::fetchCurrentLabel(SyncRun run)
{
    const QString labelId = m_lists.selectedLabelId();
    const int windowDays = m_syncWindowDays;
    const QString labelName = m_lists.selectedLabelName();
    m_fetching = true;
    m_fetchedCount = 0;
    m_fetchTotal.reset();
    setBusy(true, QStringLiteral("Syncing ") + labelName + QStringLiteral("\u2026"));

    const QPointer<SyncController> self(this);
    auto onTotal = [self, run](int total) {
        if (!self || !self->m_session.isCurrent(run))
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
    const bool hadIds = !stored.ids.isEmpty();
    const std::optional<qint64> recordedValidity = stored.uidValidity;
    auto announcedValidity = std::make_shared<std::optional<qint64>>();
    stored.onUidValidity = [announcedValidity](qint64 validity) { *announcedValidity = validity; };
    bool validityChecked = false;
    bool replaceOther = false;
    {
        // Leaving this scope drops the generator, which cancels the source before its next request.
        QCoro::AsyncGenerator<EmailMessage> stream =
            run.source->fetchRecent(labelId, windowDays, onTotal, std::move(stored));
        auto it = co_await stream.begin();
        while (true) {
            if (!m_session.isCurrent(run))
                break;
            if (!validityChecked && *announcedValidity) {
                validityChecked = true;
                replaceOther = co_await recordUidValidity(run, labelId, recordedValidity, **announcedValidity, hadIds);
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
                if (!m_session.isCurrent(run))
                    break;
                co_await m_lists.showStored(std::move(emails));
            }
            if (message.alreadyStored) {
                ++m_fetchedCount;
                if (!m_lists.loaded())
                    co_await m_lists.reloadEmail(message.id);
                Q_EMIT progressChanged();
            } else {
                auto upsert = [db = m_context.sharedDb(), message, replaceOther] {
                    return db->upsertEmail(message, replaceOther);
                };
                co_await m_context.dbWrite(upsert);
                ++m_fetchedCount;
                co_await m_lists.reloadEmail(message.id);
                Q_EMIT progressChanged();
                // A replaced row took its task with it.
                if (replaceOther)
                    co_await m_lists.reloadTaskFor(message.id);
            }
            co_await ++it;
        }
    }
    m_fetching = false;
    Q_EMIT progressChanged();
}

QCoro::Task<bool> SyncController::recordUidValidity(SyncRun run, QString mailbox, std::optional<qint64> recorded,
                                                    qint64 current, bool hadIds)
{
    if (recorded == current)
        co_return false;
    // Another UIDVALIDITY: the stored ids name other messages now, so their rows (and tasks) go
    // before the mailbox is stored again.
    const bool drop = recorded.has_value();
    auto write = [db = m_context.sharedDb(), account = run.account->label(), mailbox, current, drop] {
        return db->setUidValidity(account, mailbox, current, drop);
    };
    co_await m_context.dbWrite(write);
    if (drop && m_session.isCurrent(run))
        co_await m_lists.reload();
    // None recorded: rows stored before may be other messages under the same ids; each one that
    // comes again replaces a row that differs.
    co_return !drop && hadIds;
}

} // namespace morvell
