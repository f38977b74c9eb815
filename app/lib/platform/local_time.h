#pragma once

namespace morvell {

// With TZ unset, the C library looks at /etc/localtime again on every local-time conversion (a
// stat each; a first sync makes some twenty per message). Naming that file in TZ, when TZ is
// unset, makes it read once; a change of the system's time zone is then seen at the next start.
// Call before anything else runs.
void readLocalTimeZoneOnce();

} // namespace morvell
