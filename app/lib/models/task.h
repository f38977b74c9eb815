#pragma once

#include "record_map.h"

#include <QDate>
#include <QString>
#include <optional>

namespace morvell {

// What the extraction found in one e-mail. Null QStrings stand for absent texts.
struct Task {
    std::optional<qint64> id;
    QString emailId;
    QString account;
    bool isTask = false;
    QString description;
    QString projectName;
    QString assignee;
    QString assigner;
    QString dueDate;
    bool done = false;
    // The calendar day `dueDate` names, counted from the e-mail's day; invalid when unknown.
    QDate dueOn;

    // Keys: id (only when set), email_id, account, is_task, description, project_name,
    // assignee, assigner, due_date, done, due_on (ISO date text or null).
    RecordMap toMap() const;
    static Task fromMap(const RecordMap &map);
    // From the normalised extraction object ("is_task" boolean or null, five texts or null).
    static Task fromExtraction(const RecordMap &extraction, const QString &account, const QString &emailId);

    // Whether a text field counts as given: not null, not empty and not the text "null" in any
    // letter case (the model writes that for a field it found nothing for). The screens and the
    // export leave out fields that are not.
    static bool isPresent(const QString &text);
};

} // namespace morvell
