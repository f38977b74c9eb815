#pragma once

#include "data/app_db.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace morvell {

// Writes the stored tasks of `account` to the file at `path` as an iCalendar file, whole or not
// at all. Returns the number of tasks written; throws Failure when the file cannot be written.
QCoro::Task<qsizetype> exportTasksToFile(std::shared_ptr<AppDb> db, QString account, QString path);

} // namespace morvell
