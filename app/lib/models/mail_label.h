#pragma once

#include <QString>

namespace morvell {

struct MailLabel {
    QString id;
    QString name;

    // Used wherever no label is known.
    static MailLabel inbox() { return {QStringLiteral("INBOX"), QStringLiteral("Inbox")}; }
    friend bool operator==(const MailLabel &, const MailLabel &) = default;
};

} // namespace morvell
