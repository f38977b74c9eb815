#pragma once

#include "email/email_source.h"
#include "imap_client.h"

#include <QList>
#include <chrono>
#include <memory>

class QTimer;

namespace morvell {

// A Gmail or Zoho Mail inbox over IMAP with the account's address and app password.
// Messages stream newest first. They are fetched in bounded batches (the Date of every match
// first, to order them, then whole messages a batch at a time), so a mailbox with large
// attachments never sits in memory at once; the next batch is asked for while the current one is
// handed out. Messages stored already (by UID, while the mailbox's
// UIDVALIDITY is the recorded one) come as markers, without their bodies.
class ImapSource : public EmailSource {
public:
    explicit ImapSource(std::shared_ptr<Account> account);
    ~ImapSource() override;

    QCoro::Task<> connect(bool interactive = true) override;
    QCoro::Task<QList<MailLabel>> labels() override;
    // Streams the inbox whatever label is asked for. The inbox is the one label labels() lists
    // and the one mailbox the session is on: connect() selects it, the news wait watches it and
    // the stored ids' UIDVALIDITY is its own. A caller may still ask for any label id (the state
    // passes on whichever was selected), and such an id names no mailbox this server is known to
    // have, so it goes unused.
    QCoro::AsyncGenerator<EmailMessage> fetchRecent(QString, std::optional<int> windowDays,
                                                    std::function<void(int)> onTotal,
                                                    StoredMessages stored = {}) override;
    QCoro::Task<> disconnect() override;
    bool nextInHand() const override { return m_nextInHand; }

    // Keeps the open connection on the inbox until the server announces messages beyond those
    // seen so far and returns their UIDs, ascending: IDLE where the server offers it, renewed
    // every "imap.idle-renew-ms" (25 minutes, under the 29 a server may allow), else NOOP every
    // `pollInterval`. Returns an empty list when stopWaiting() came before any news. Throws ConnectionLost
    // when the connection breaks: connect again after a pause, and resync. One wait at a time,
    // and no other call on the source while it runs.
    QCoro::Task<QList<quint32>> waitForNewMessages(std::chrono::milliseconds pollInterval);
    // Ends a running wait (no effect otherwise); the connection stays open for a resync or LOGOUT.
    // (disconnect() during a wait ends it too, and drops the connection without LOGOUT.)
    void stopWaiting();

    static constexpr int kIdleRenewMs = 25 * 60 * 1000;

    // At most this many messages per FETCH ("imap.batch-messages"), and at most half this many
    // bytes ("imap.batch-bytes"; a larger message comes alone). The next batch is asked for ahead
    // only while both together stay within that half, or one of them within an eighth.
    static constexpr int kBatchMessages = 25;
    static constexpr int kBatchBytes = 8 * 1024 * 1024;
    // Without a window: the newest messages by sequence number, this far below the highest.
    static constexpr quint32 kUnwindowedSpan = 500;

private:
    // The client, signed in and on the inbox, once a FETCH that a dropped stream had sent ahead
    // has ended.
    QCoro::Task<ImapClient *> openMailbox();
    // The record of a message of a batch; its text is let go, and news starts past its UID.
    EmailMessage takeRecord(ImapFetched &fetched);
    // Lets a FETCH that a dropped stream had sent ahead end, so the client takes commands again.
    QCoro::Task<> settle();

    std::unique_ptr<ImapClient> m_client;
    // That FETCH, until settle() has seen it end.
    std::optional<QCoro::Task<QList<ImapFetched>>> m_orphan;
    // The lowest UID that would be news: the mailbox's UIDNEXT at SELECT, then past every
    // message fetched or reported.
    std::optional<quint32> m_uidNext;
    std::unique_ptr<QTimer> m_pollTimer;
    bool m_waiting = false;
    bool m_stopping = false;
    // Set before each item the stream yields: the next one comes from the same answer.
    bool m_nextInHand = false;
};

} // namespace morvell
