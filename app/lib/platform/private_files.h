#pragma once

#include <QString>

namespace morvell {

// The program's files hold mail and must not be readable by other local users, whatever the
// umask: folders it creates get mode 0700, files mode 0600, as mail programs do.

// Creates `path` and any missing parents with mode 0700; folders that exist are left as they
// are (the user's documents folder is theirs). Throws Failure.
void makePrivateFolder(const QString &path);
// Creates `file` empty with mode 0600 when it does not exist; an existing one loses what group
// and others may do (see restrictToOwner). Throws Failure, also when `file` is a link to a file
// that does not exist.
void makePrivateFile(const QString &file);
// Takes from an existing `file` what group and others may do (a read-only file stays read-only);
// nothing when it does not exist. Where the file system refuses the change, logs it and leaves
// the file as it is. Throws Failure when the file cannot be examined.
void restrictToOwner(const QString &file);

} // namespace morvell
