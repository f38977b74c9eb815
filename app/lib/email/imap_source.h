#pragma once

#include "email_source.h"

namespace morvell {

class ImapClient;

// A Gmail or Zoho Mail inbox over IMAP with the account's address and app password.
// Messages stream newest first. They are fetched in bounded batches (the Date of every match
// first, to order them, then whole messages a batch at a time), so a mailbox with large
// attachments never sits in memory at once. Messages stored already (by UID, while the mailbox's
// UIDVALIDITY is the recorded one) come as markers, without their bodies.
class ImapSource : public EmailSource {
public:
    explicit ImapSource(std::shared_ptr<Account> account);
    ~ImapSource() override;

    QCoro::Task<> connect(bool interactive = true) override;
    QCoro::Task<QList<MailLabel>> labels() override;
    QCoro::AsyncGenerator<EmailMessage> fetchRecent(QString labelId, std::optional<int> windowDays,
                                                    std::function<void(int)> onTotal,
                                                    StoredMessages stored = {}) override;
    QCoro::Task<> disconnect() override;

    // At most this many messages, and this many bytes beyond the first message, per FETCH
    // ("imap.batch-messages", "imap.batch-bytes").
    static constexpr int kBatchMessages = 25;
    static constexpr int kBatchBytes = 8 * 1024 * 1024;
    // Without a window: the newest messages by sequence number, this far below the highest.
    static constexpr quint32 kUnwindowedSpan = 500;

private:
    std::unique_ptr<ImapClient> m_client;
};

} // namespace morvell
