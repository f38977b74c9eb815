#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace morvell::mime {

// What the IMAP source reads from one message, decoded by GMime: transfer encodings undone and
// text converted from each part's charset.
struct DecodedMessage {
    // First address of the From header; a group gives its first member.
    QString fromName;
    QString fromAddress;
    // The From header as it stands (null when there is none).
    QString rawFrom;
    // Absent when the message has no Subject header; encoded words decoded.
    std::optional<QString> subject;
    // Absent when the Date header is missing or unreadable. At the sender's UTC offset, or local
    // time when the header names none.
    std::optional<QDateTime> date;
    // The Message-ID header's id, as GMime reads it (null when there is none).
    QString messageId;
    // First text/plain and text/html parts of a depth-first walk, attachments left out.
    std::optional<QString> plainText;
    std::optional<QString> htmlText;
    // The message's own content when it is a single text part of another kind.
    std::optional<QString> contentText;
};

DecodedMessage decodeMessage(const QByteArray &raw);

// The Date of a header block (or a whole message); absent when missing or unreadable.
std::optional<QDateTime> decodeDate(const QByteArray &headers);

} // namespace morvell::mime
