#pragma once

#include "models/record_map.h"
#include "models/timestamp.h"

#include <QDate>
#include <QString>

namespace morvell {

// "Wednesday, 2025-03-05": English weekday, then the date as year-month-day; the empty text for
// an invalid date.
QString formatDateContext(const QDate &date);
// The date in the timestamp's own time zone (local or UTC); the time of day is not written.
QString formatDateContext(const Timestamp &date);

// The instruction followed by the e-mail text.
QString userPrompt(const QString &emailText);

// The ChatML prompt around one e-mail text. `head` is the same for every e-mail of one day, so
// the runtime can keep it evaluated between e-mails.
struct ChatPrompt {
    QString head;
    QString emailText;
    QString tail;

    QString text() const { return head + emailText + tail; }
};
ChatPrompt qwenChatPromptParts(const QString &emailText, const QDate &today);

// The whole prompt, dated today (local time) or on `today`.
QString qwenChatPrompt(const QString &emailText);
QString qwenChatPrompt(const QString &emailText, const QDate &today);

// The extraction object of a model answer: "is_task" and five texts or null, in that order;
// {"is_task": false} when the answer holds no usable JSON object. Never throws.
RecordMap parseExtraction(const QString &answerText);

} // namespace morvell
