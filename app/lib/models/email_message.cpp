/*
 * Converts an e-mail between its value form and its database row, and defines the list order.
 * toMap writes each field under its column name, with nulls for an absent html or message id and 0
 * or 1 for the flag. fromMap reads the row back through the map rules, so a wrong type throws a
 * Failure naming the column.
 */
#include "email_message.h"

#include "core/errors.h"

namespace morvell {

// A null QString becomes an invalid QVariant, which is a null column; an empty but non-null string
// stays empty text.
static QVariant textOrNull(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

RecordMap EmailMessage::toMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("account"), account},
        {QStringLiteral("sender"), sender},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("body"), body},
        {QStringLiteral("html"), textOrNull(html)},
        {QStringLiteral("label"), label},
        {QStringLiteral("date"), date.toIso8601()},
        {QStringLiteral("extracted"), extracted ? 1 : 0},
        {QStringLiteral("message_id"), textOrNull(messageId)},
    };
}

EmailMessage EmailMessage::fromMap(const RecordMap &map)
{
    using namespace map_rules;
    EmailMessage m;
    m.id = requiredText(map, QStringLiteral("id"));
    m.account = requiredText(map, QStringLiteral("account"));
    m.sender = requiredText(map, QStringLiteral("sender"));
    m.subject = requiredText(map, QStringLiteral("subject"));
    m.body = requiredText(map, QStringLiteral("body"));
    m.html = optionalText(map, QStringLiteral("html"));
    const QString label = optionalText(map, QStringLiteral("label"));
    // A missing or null label reads back as INBOX, the field's default.
    m.label = label.isNull() ? QStringLiteral("INBOX") : label;
    const QString date = requiredText(map, QStringLiteral("date"));
    // The parse failure is rethrown so that its message names the column and the text that failed.
    try {
        m.date = Timestamp::parse(date);
    } catch (const Failure &) {
        throw Failure(QStringLiteral("column \"date\": not an ISO 8601 date-time: ") + date);
    }
    m.extracted = flag(map, QStringLiteral("extracted"));
    m.messageId = optionalText(map, QStringLiteral("message_id"));
    return m;
}

bool listedBefore(const EmailMessage &a, const EmailMessage &b)
{
    // Compares instants in microseconds, so a local text and a UTC text of the same moment tie and
    // fall back to the id.
    const qint64 at = a.date.microsecondsSinceEpoch();
    const qint64 bt = b.date.microsecondsSinceEpoch();
    if (at != bt)
        return at > bt;
    return a.id < b.id;
}

} // namespace morvell
