#pragma once

#include "models/record_map.h"

#include <QByteArray>
#include <QJsonValue>

namespace morvell {

// One compact JSON object with the map's keys in the map's order (QJsonObject would sort them).
QByteArray orderedJson(const RecordMap &map);
// The JSON text of one value.
QByteArray jsonText(const QJsonValue &value);

} // namespace morvell
