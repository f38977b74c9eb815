/*
 * Converts a Task to and from its database row, and builds one from the model's extraction object.
 * toMap and fromMap use the column keys defined below. fromExtraction checks the extraction's own
 * types more strictly: is_task must be a real boolean, and the other fields must be text or null.
 * It takes the account and email id from its caller, and leaves id unset, done false and dueOn
 * invalid.
 */
#include "task.h"

#include "core/errors.h"

namespace morvell {

namespace {
const QString kId = QStringLiteral("id");
const QString kEmailId = QStringLiteral("email_id");
const QString kAccount = QStringLiteral("account");
const QString kIsTask = QStringLiteral("is_task");
const QString kDescription = QStringLiteral("description");
const QString kProjectName = QStringLiteral("project_name");
const QString kAssignee = QStringLiteral("assignee");
const QString kAssigner = QStringLiteral("assigner");
const QString kDueDate = QStringLiteral("due_date");
const QString kDone = QStringLiteral("done");
const QString kDueOn = QStringLiteral("due_on");

QVariant textOrNull(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

// Like optionalText, but with an extraction message, so a number or boolean in a text field throws
// instead of being converted.
QString extractionText(const RecordMap &extraction, const QString &key)
{
    const QVariant v = extraction.value(key);
    if (map_rules::isNull(v))
        return {};
    if (v.typeId() != QMetaType::QString)
        throw Failure(QStringLiteral("extraction \"%1\": expected text or null").arg(key));
    return v.toString();
}
} // namespace

RecordMap Task::toMap() const
{
    RecordMap map;
    // An unsaved task has no id, so the key is left out instead of written as null; every other
    // key is always present.
    if (id)
        map.insert(kId, *id);
    map.insert(kEmailId, emailId);
    map.insert(kAccount, account);
    map.insert(kIsTask, isTask ? 1 : 0);
    map.insert(kDescription, textOrNull(description));
    map.insert(kProjectName, textOrNull(projectName));
    map.insert(kAssignee, textOrNull(assignee));
    map.insert(kAssigner, textOrNull(assigner));
    map.insert(kDueDate, textOrNull(dueDate));
    map.insert(kDone, done ? 1 : 0);
    // An invalid date becomes a null column; a valid one is written as yyyy-MM-dd, for example
    // 2024-05-01.
    map.insert(kDueOn, dueOn.isValid() ? QVariant(dueOn.toString(Qt::ISODate)) : QVariant());
    return map;
}

Task Task::fromMap(const RecordMap &map)
{
    using namespace map_rules;
    Task t;
    const QVariant id = map.value(kId);
    // A missing or null id leaves the optional empty; any non-integer throws.
    if (!isNull(id)) {
        if (!isInteger(id))
            throw Failure(QStringLiteral("column \"id\": expected an integer"));
        t.id = id.toLongLong();
    }
    t.emailId = requiredText(map, kEmailId);
    t.account = requiredText(map, kAccount);
    t.isTask = flag(map, kIsTask);
    t.description = optionalText(map, kDescription);
    t.projectName = optionalText(map, kProjectName);
    t.assignee = optionalText(map, kAssignee);
    t.assigner = optionalText(map, kAssigner);
    t.dueDate = optionalText(map, kDueDate);
    t.done = flag(map, kDone);
    // Derived from the words beside it: a value another tool left unreadable only means unknown.
    t.dueOn = QDate::fromString(map.value(kDueOn).toString(), Qt::ISODate);
    return t;
}

Task Task::fromExtraction(const RecordMap &extraction, const QString &account, const QString &emailId)
{
    Task t;
    const QVariant isTask = extraction.value(kIsTask);
    // Only a true Bool passes, so an integer 1 or the text "true" from the model throws.
    if (!map_rules::isNull(isTask) && isTask.typeId() != QMetaType::Bool)
        throw Failure(QStringLiteral("extraction \"is_task\": expected a boolean or null"));
    // Null or missing reads as not a task.
    t.isTask = !map_rules::isNull(isTask) && isTask.toBool();
    t.description = extractionText(extraction, kDescription);
    t.projectName = extractionText(extraction, kProjectName);
    t.assignee = extractionText(extraction, kAssignee);
    t.assigner = extractionText(extraction, kAssigner);
    t.dueDate = extractionText(extraction, kDueDate);
    t.account = account;
    t.emailId = emailId;
    return t;
}

bool Task::isPresent(const QString &text)
{
    // For example, "NULL" and "" are absent, while " " and "none" count as present.
    return !text.isEmpty() && text.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0;
}

} // namespace morvell
