/*
 * Decodes raw message bytes into DecodedMessage fields with GMime. parse builds a GMimeMessage
 * from a memory stream, and the sender, subject, date, Message-ID and text bodies are then read
 * from it. Every path into GMime first calls ensureInitialised. GObject references live in Ref, so
 * each one is released when it leaves scope. decodeDate takes a shortcut for a block that is a
 * single Date line, and parses anything else as a whole message.
 */
#include "imap_mime.h"

#include <gmime/gmime.h>
#include <memory>

namespace morvell::mime {

namespace {
struct Unref {
    void operator()(void *object) const { g_object_unref(object); }
};
// unique_ptr never calls its deleter on null, so a failed GMime constructor leaves nothing to
// release.
template <class T> using Ref = std::unique_ptr<T, Unref>;

void ensureInitialised()
{
    // A function-local static is initialised once, even across threads, so g_mime_init runs a
    // single time per process.
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
}

Ref<GMimeMessage> parse(const QByteArray &raw)
{
    ensureInitialised();
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // Null when GMime cannot build a message; each caller checks for that.
    return Ref<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// `date` as read from a Date header whose text is `header`.
std::optional<QDateTime> dateFrom(GDateTime *date, const char *header)
{
    if (!date)
        return std::nullopt;
    // The sender's offset is kept: their calendar day decides what "tomorrow" means. "-0000"
    // says that the offset is unknown, so that time is taken as local time.
    if (header && QByteArray(header).trimmed().endsWith("-0000"))
        return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::LocalTime);
    // The offset comes in microseconds. For example, "+0200" gives 7 200 000 000, which becomes
    // 7200 seconds.
    const int offset = int(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::OffsetFromUTC, offset);
}

std::optional<QDateTime> dateOf(GMimeMessage *message)
{
    return dateFrom(g_mime_message_get_date(message), g_mime_object_get_header(GMIME_OBJECT(message), "Date"));
}

// The value of a block that is one Date line and nothing else, as a FETCH of HEADER.FIELDS (DATE)
// mostly brings it. Any other block (folded, several lines) is for the full parser.
std::optional<QByteArray> soleDateValue(const QByteArray &headers)
{
    QByteArrayView line(headers);
    // Trailing CR/LF is stripped first, so any CR or LF still inside the view means the block had
    // more than one line.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    constexpr QByteArrayView kName("date:");
    // For "DATE: Tue, 1 Jul 2025 10:00 +0200\r\n" the name matches case-insensitively and the
    // value after it is returned. A folded "Date: x\r\n y" still holds '\n' and is refused.
    if (line.size() < kName.size() || line.first(kName.size()).compare(kName, Qt::CaseInsensitive) != 0 ||
        line.contains('\n') || line.contains('\r'))
        return std::nullopt;
    return line.sliced(kName.size()).trimmed().toByteArray();
}

InternetAddressMailbox *firstMailbox(InternetAddressList *list)
{
    if (!list)
        return nullptr;
    // The walk is depth-first, so a mailbox inside a group only wins if no earlier address gave
    // one; an empty group is passed over.
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress *address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            return INTERNET_ADDRESS_MAILBOX(address);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            if (auto *member = firstMailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address))))
                return member;
        }
    }
    return nullptr;
}

QString takeText(GMimeTextPart *part)
{
    // The text comes back newly allocated, so it is freed here once copied into the QString.
    char *text = g_mime_text_part_get_text(part);
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

struct TextParts {
    std::optional<QString> plain;
    std::optional<QString> html;
};

void collectText(GMimeObject *, GMimeObject *part, gpointer data)
{
    auto *found = static_cast<TextParts *>(data);
    // Attachments are skipped even when they are text, so an attached .txt never becomes the body.
    if (!GMIME_IS_TEXT_PART(part) || g_mime_part_is_attachment(GMIME_PART(part)))
        return;
    GMimeContentType *type = g_mime_object_get_content_type(part);
    // Once a kind is found, later parts of that kind are ignored, which keeps the first in walk
    // order.
    if (!found->plain && g_mime_content_type_is_type(type, "text", "plain"))
        found->plain = takeText(GMIME_TEXT_PART(part));
    else if (!found->html && g_mime_content_type_is_type(type, "text", "html"))
        found->html = takeText(GMIME_TEXT_PART(part));
}
} // namespace

DecodedMessage decodeMessage(const QByteArray &raw)
{
    DecodedMessage decoded;
    const Ref<GMimeMessage> message = parse(raw);
    if (!message)
        return decoded;
    auto *object = GMIME_OBJECT(message.get());

    if (InternetAddressMailbox *from = firstMailbox(g_mime_message_get_from(message.get()))) {
        decoded.fromName = QString::fromUtf8(internet_address_get_name(INTERNET_ADDRESS(from))).trimmed();
        decoded.fromAddress = QString::fromUtf8(internet_address_mailbox_get_addr(from)).trimmed();
    }
    // The raw value keeps any encoded words as they were sent.
    if (GMimeHeader *from = g_mime_header_list_get_header(g_mime_object_get_header_list(object), "From"))
        decoded.rawFrom = QString::fromUtf8(g_mime_header_get_raw_value(from)).trimmed();
    if (g_mime_header_list_contains(g_mime_object_get_header_list(object), "Subject")) {
        // An empty Subject header stays an empty (not a missing) subject.
        const char *subject = g_mime_message_get_subject(message.get());
        // A present but empty header must give "" rather than a null QString.
        decoded.subject = subject ? QString::fromUtf8(subject) : QStringLiteral("");
    }
    decoded.date = dateOf(message.get());
    if (const char *id = g_mime_message_get_message_id(message.get()))
        decoded.messageId = QString::fromUtf8(id);

    TextParts parts;
    g_mime_message_foreach(message.get(), collectText, &parts);
    decoded.plainText = parts.plain;
    decoded.htmlText = parts.html;
    GMimeObject *body = g_mime_message_get_mime_part(message.get());
    // Any top-level text part fills this, including text/plain and text/html, which are then also
    // in plainText or htmlText.
    if (body && GMIME_IS_TEXT_PART(body))
        decoded.contentText = takeText(GMIME_TEXT_PART(body));
    return decoded;
}

std::optional<QDateTime> decodeDate(const QByteArray &headers)
{
    // A sync lists every message's Date first: one line is read without making a whole message.
    if (const std::optional<QByteArray> value = soleDateValue(headers)) {
        ensureInitialised();
        GDateTime *date = g_mime_utils_header_decode_date(value->constData());
        // The decoded value doubles as the header text, so the "-0000" check sees what was sent.
        const std::optional<QDateTime> read = dateFrom(date, value->constData());
        // GDateTime is not a GObject, so it cannot go in a Ref and is released by hand.
        if (date)
            g_date_time_unref(date);
        return read;
    }
    const Ref<GMimeMessage> message = parse(headers);
    return message ? dateOf(message.get()) : std::nullopt;
}

} // namespace morvell::mime
