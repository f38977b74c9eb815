#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <libical/ical.h>
#include <memory>

namespace morvell {

// The pieces of libical every writer and reader of tasks as to-dos shares.
struct IcalComponentFree {
    void operator()(icalcomponent *c) const { icalcomponent_free(c); }
};
using IcalComponent = std::unique_ptr<icalcomponent, IcalComponentFree>;

// The to-do's UID of a task. Its identity is its e-mail (one task per e-mail and account), so the
// UID survives a re-extraction that gives the task a new row id, and every export and sync of the
// task names the same to-do.
QByteArray taskUid(const QString &account, const QString &emailId);

// A DATE value (no time of day) of `date`.
icaltimetype icalDate(const QDate &date);

// The component as text; throws Failure when libical cannot write it.
QByteArray icalText(icalcomponent *component);

} // namespace morvell
