#pragma once

#include "models/email_message.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace morvell {

// What the local store holds of one account and label when a sync starts (read once, then not
// again): a source streams these ids as markers instead of fetching their bodies.
struct StoredMessages {
    QSet<QString> ids;
    // The stored date of each id: a source can put a stored message in its place in the order
    // without asking the server for it.
    QHash<QString, QDateTime> dates;
    // The mailbox's UIDVALIDITY when those ids were stored (IMAP); none when not recorded.
    std::optional<qint64> uidValidity;
    // Rows kept from an earlier UIDVALIDITY are waiting for their messages to come again (a
    // re-fetch that was cut short leaves some).
    bool keptRows = false;
    // Called at most once, before the first message, with the mailbox the source selected (which
    // may differ from the label asked for) and its current UIDVALIDITY.
    std::function<void(const QString &mailbox, qint64)> onUidValidity;

    // Whether `ids` still name the same messages in a mailbox of UIDVALIDITY `current`. Unknown
    // with nothing stored is harmless; unknown with stored rows is not trusted.
    bool idsHold(qint64 current) const { return uidValidity ? *uidValidity == current : ids.isEmpty(); }
};

// A stream item that stands for a message already stored: only its id, nothing fetched.
inline EmailMessage storedMarker(const QString &id)
{
    EmailMessage marker;
    marker.id = id;
    marker.alreadyStored = true;
    return marker;
}

} // namespace morvell
