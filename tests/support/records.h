#pragma once

#include "models/email_message.h"
#include "models/task.h"

namespace morvell::testing {

// An e-mail row of `account` as an earlier run stored it.
inline EmailMessage storedEmail(const QString &id, const QString &account, bool extracted = false)
{
    EmailMessage m;
    m.id = id;
    m.account = account;
    m.sender = QStringLiteral("Ann");
    m.subject = QStringLiteral("Subject ") + id;
    m.body = QStringLiteral("Body");
    m.date = Timestamp::parse(QStringLiteral("2024-05-01T08:00:00.000Z"));
    m.extracted = extracted;
    return m;
}

// A task found in the e-mail `emailId` of `account`.
inline Task storedTask(const QString &emailId, const QString &account)
{
    Task t;
    t.emailId = emailId;
    t.account = account;
    t.isTask = true;
    t.description = QStringLiteral("Reply to ") + emailId;
    return t;
}

} // namespace morvell::testing
