#pragma once

#include "models/email_message.h"
#include "state/mail_lists.h"
#include "state/state_context.h"
#include "state/sync_run.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <optional>

namespace morvell {

// Brings one label of a run's mailbox into the database and the lists: what is stored already is
// not fetched again, each new message is stored through the write chain and shown as it comes,
// and a mailbox whose UIDVALIDITY changed keeps its old rows as history. Keeps the fetch's
// progress figures.
class MailboxFetch : public QObject {
    Q_OBJECT

public:
    MailboxFetch(StateContext &context, MailLists &lists);

    // A fetch is about to start: nothing fetched, no total yet. The caller tells the screens.
    void begin();
    // Fetches `labelId` over the run's source, `windowDays` back, until the source has no more or
    // the run is stale. What it stored is committed before it returns, however it ends.
    QCoro::Task<> run(SyncRun run, QString labelId, int windowDays);
    // The fetch is over for the screens (busy went off). The caller tells them.
    void settle() { m_fetching = false; }

    bool fetching() const { return m_fetching; }
    int fetchedCount() const { return m_fetchedCount; }
    const std::optional<int> &fetchTotal() const { return m_fetchTotal; }

Q_SIGNALS:
    void progressChanged();
    // A fetched message was stored (not one that was stored already).
    void emailStored(const morvell::EmailMessage &message);

private:
    friend class StateTestAccess;
    using StoreRule = AppDb::StoreRule;
    // What the store held of a mailbox when the fetch began.
    struct Recorded {
        std::optional<qint64> uidValidity;
        bool hadIds = false;
        bool keptRows = false;
    };
    // Records the UIDVALIDITY of the mailbox the source selected; when it changed, the stored rows
    // are kept as history. Returns how the fetched messages are stored.
    QCoro::Task<StoreRule> recordUidValidity(SyncRun run, QString labelId, QString mailbox, Recorded recorded,
                                             qint64 current);
    // A message of the stream that was stored already: counted, and shown when the list is empty.
    QCoro::Task<> takeStored(QString id);
    // Messages of the stream that came together: stored as one write, then counted and shown.
    QCoro::Task<> store(QList<EmailMessage> messages, StoreRule rule);

    // At most this many messages of an answer go to the store in one write.
    static constexpr qsizetype kGatherMessages = 64;

    StateContext &m_context;
    MailLists &m_lists;
    bool m_fetching = false;
    int m_fetchedCount = 0;
    std::optional<int> m_fetchTotal;
};

} // namespace morvell
