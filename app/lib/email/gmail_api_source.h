#pragma once

#include "http_oauth_source.h"

#include <QJsonObject>

namespace morvell {

// The Gmail REST API (v1) after the loopback OAuth sign-in; one GET per message.
class GmailApiSource : public OAuthSourceBase {
public:
    GmailApiSource(std::shared_ptr<Account> account, std::shared_ptr<HttpClient> client,
                   OAuthProvider provider = gmailProvider(), Sleeper sleeper = realSleeper());

    QCoro::Task<QList<MailLabel>> labels() override;
    QCoro::AsyncGenerator<EmailMessage> fetchRecent(QString labelId, std::optional<int> windowDays,
                                                    std::function<void(int)> onTotal,
                                                    StoredMessages stored = {}) override;
    QCoro::Task<> disconnect() override;

    static EmailMessage toEmail(const Account &account, const QString &id, const QJsonObject &answer,
                                const QString &labelId);
    // The decoded body of the first part of `mimeType`, depth first.
    static QString partByMime(const QJsonObject &part, const QString &mimeType);
    // base64url with or without padding to text; malformed UTF-8 becomes U+FFFD.
    static QString decode(const QString &data);

private:
    QCoro::Task<> loadProfile() override;
    QCoro::Task<QJsonObject> get(QString url);
    QCoro::Task<HttpResponse> getWithRetry(QString url);
    QString apiUrl(const QString &pathAndQuery) const;

    std::shared_ptr<HttpClient> m_client;
};

} // namespace morvell
