/*
 * Turns off core files by setting the core size limit to zero, and logs the reason when the system
 * refuses.
 */
#include "core_dumps.h"

#include "core/log.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace morvell {

void disableCoreDumps()
{
    // The hard limit is zero too, so the process cannot raise the limit again without privilege.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        logLine(QStringLiteral("[startup] cannot turn off core dumps: ") +
                QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace morvell
