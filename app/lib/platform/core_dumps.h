#pragma once

namespace morvell {

// The process's memory holds the app password, tokens and mail, so a crash must not leave it in
// a core file: sets the core size limit to 0, for good (child processes inherit it).
void disableCoreDumps();

} // namespace morvell
