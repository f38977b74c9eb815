#pragma once

#include "data/database_error.h"
#include "data/search_index.h"

#include <QString>

struct sqlite3;

// The versions of the database file: how a file of any earlier version is brought to this one,
// and the way back to version 6, 5, 4 or 3 for an older program. Everything here runs on the worker.
namespace morvell::schema {

// 1: emails and tasks; 2: html and label; 3: mailbox_state and tasks.due_on; 4: the search index;
// 5: emails.message_id; 6: the task app's sync state and tasks.done_changed_at; 7: the user's own
// changes to tasks (task_edits).
inline constexpr int kCurrentVersion = 7;
// The oldest version a file can be taken back to.
inline constexpr int kOldestRevertibleVersion = 3;
// The oldest schema whose tables the reading queries find as they expect (html and label).
inline constexpr int kOldestReadableVersion = 2;

// The condition of rows whose body or HTML is not text (another tool wrote them): the list leaves
// them out as unreadable, and finds them through a small index instead of looking at every row.
extern const char *const kOddTexts;

int userVersion(sqlite3 *db);
// A file written by a newer program, which this one must not touch.
DatabaseError newerThanThisProgram(int version, const QString &path);
// Brings the open file's schema to the current version (and its indexes up to date), or throws a
// DatabaseError for a version this program does not know.
void bringToCurrent(sqlite3 *db, const QString &path, const search::Progress &progress);
// Removes what the versions after `version` added (kOldestRevertibleVersion up to the current
// one) and sets it, so that a program of that version finds the file as it wrote it.
void revertToVersion(sqlite3 *db, int version);
// Throws a DatabaseError for a version revertToVersion cannot take a file back to.
void checkRevertible(int version);

} // namespace morvell::schema
