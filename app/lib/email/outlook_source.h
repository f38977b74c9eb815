#pragma once

#include "http_oauth_source.h"

#include <QJsonObject>

namespace morvell {

// A Microsoft mailbox through Graph (v1.0): the message list, newest first, 100 a page with the
// bodies included. Every record is labelled "INBOX".
class OutlookSource : public OAuthSourceBase {
public:
    explicit OutlookSource(std::shared_ptr<Account> account, OAuthProvider provider = outlookProvider(),
                           Sleeper sleeper = realSleeper());

    QCoro::Task<QList<MailLabel>> labels() override;
    QCoro::AsyncGenerator<EmailMessage> fetchRecent(QString labelId, std::optional<int> windowDays,
                                                    std::function<void(int)> onTotal,
                                                    StoredMessages stored = {}) override;
    QCoro::Task<> disconnect() override;

    static EmailMessage toEmail(const Account &account, const QJsonObject &entry);
    // The cut-off `windowDays` days before now in UTC, whole seconds, with "Z".
    static QString iso(const QDateTime &cutoff);

private:
    QCoro::Task<> loadProfile() override;
    QCoro::Task<QJsonObject> get(QString url);
};

} // namespace morvell
