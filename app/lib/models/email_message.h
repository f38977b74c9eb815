#pragma once

#include "record_map.h"
#include "timestamp.h"

#include <QString>

namespace morvell {

// One fetched e-mail; a plain value. `html` is null when the source has no HTML body. A list row
// (the state's lists) leaves `body` and `html` null: they are read by id when needed.
struct EmailMessage {
    QString id;
    QString account;
    QString sender;
    QString subject;
    QString body;
    QString html;
    QString label = QStringLiteral("INBOX");
    Timestamp date;
    bool extracted = false;
    // The Message-ID header (without its angle brackets): the same message under any UID or
    // provider key. Null when the message has none, or was stored before it was kept.
    QString messageId;
    // Only on a source's stream: the message is stored already and only `id` is set. Not a column.
    bool alreadyStored = false;
    // Only in a list row: the start of the body (kPreviewLength characters at most), for the
    // cards' one-line preview. Not a column.
    QString preview;

    static constexpr qsizetype kPreviewLength = 240;

    // Keys in column order: id, account, sender, subject, body, html, label, date, extracted,
    // message_id.
    RecordMap toMap() const;
    // Throws Failure naming the key when the map breaks the rules.
    static EmailMessage fromMap(const RecordMap &map);
};

// The order of the lists: newest first by the instant of the date, whatever form its text has
// (local or UTC, with or without the sender's offset), then by id.
bool listedBefore(const EmailMessage &a, const EmailMessage &b);

} // namespace morvell
