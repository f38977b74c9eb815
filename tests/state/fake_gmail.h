#pragma once

#include "email/email_source.h"
#include "support/fake_http_server.h"

#include <QDateTime>
#include <QMap>
#include <memory>

namespace morvell::testing {

// A Gmail REST mailbox on loopback: profile, labels, label listings and messages in the API's
// JSON, behind the strict fake token endpoint. `createSource` gives a GmailApiSource aimed at it.
class FakeGmail {
public:
    FakeGmail();

    static inline const QString kClientSecret = QStringLiteral("fake-gmail-client-s3cret");

    // Adds a plain-text message to `label`, received `minutesAgo` before now.
    void addMessage(const QString &label, const QString &id, const QString &subject, int minutesAgo);
    std::shared_ptr<EmailSource> createSource(std::shared_ptr<Account> account);
    // Listings of `label` answered so far.
    int listings(const QString &label) const;

    FakeHttpServer server;
    FakeTokenEndpoint tokens;

private:
    struct Stored {
        QString id;
        QString label;
        QByteArray json;
    };
    QList<Stored> m_messages;
};

} // namespace morvell::testing
