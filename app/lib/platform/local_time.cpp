#include "local_time.h"

#include <QFileInfo>
#include <QtGlobal>
#include <ctime>

namespace morvell {

void readLocalTimeZoneOnce()
{
    // Qt reads ":/etc/localtime" as the system's zone too, so both keep agreeing.
    if (qEnvironmentVariableIsSet("TZ") || !QFileInfo::exists(QStringLiteral("/etc/localtime")))
        return;
    qputenv("TZ", ":/etc/localtime");
    tzset();
}

} // namespace morvell
