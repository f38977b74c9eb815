#pragma once

#include "models/account.h"
#include "models/email_message.h"
#include "models/mail_label.h"
#include "stored_messages.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace morvell {

// One mail account as the application state reaches it: sign in, list labels, stream recent
// messages. The account object is shared with the state; a source writes `email` and
// `refreshToken` into it.
class EmailSource {
public:
    explicit EmailSource(std::shared_ptr<Account> account) : m_account(std::move(account)) {}
    virtual ~EmailSource() = default;

    const std::shared_ptr<Account> &account() const { return m_account; }

    // `interactive` false allows only a silent restore (throws StaleTokenException otherwise).
    virtual QCoro::Task<> connect(bool interactive = true) = 0;
    virtual QCoro::Task<QList<MailLabel>> labels() = 0;
    // Messages of `labelId` received within `windowDays` (none: no limit), pulled one at a time.
    // `onTotal` is called at most once, before the first message, with the window's count (stored
    // messages included). A message in `stored` comes as a `storedMarker`, in its place in the
    // order. Dropping the generator stops it.
    virtual QCoro::AsyncGenerator<EmailMessage> fetchRecent(QString labelId, std::optional<int> windowDays,
                                                            std::function<void(int)> onTotal,
                                                            StoredMessages stored = {}) = 0;
    virtual QCoro::Task<> disconnect() = 0;
    // Whether the running stream's next item is in hand already (the rest of one server answer):
    // pulling it waits on nothing. A consumer may gather such items and store them as one write.
    virtual bool nextInHand() const { return false; }

private:
    std::shared_ptr<Account> m_account;
};

} // namespace morvell
