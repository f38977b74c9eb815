#pragma once

#include "models/task.h"

struct sqlite3;

namespace morvell {

// Brings what the user changed of the task of `task.emailId` onto a task about to be stored for
// that e-mail (an extraction's), inside the caller's transaction. False when the user's own task
// for that e-mail is stored and stays in its place.
bool withTaskEdits(sqlite3 *db, Task &task);

} // namespace morvell
