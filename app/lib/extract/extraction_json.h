#pragma once

#include "models/record_map.h"

#include <QByteArray>

namespace morvell {

// One compact JSON object with the map's keys in the map's order (QJsonObject would sort them).
QByteArray orderedJson(const RecordMap &map);

} // namespace morvell
