// Timestamp::parse on any text; a parsed time must write a text that reads back the same.
#include "core/errors.h"
#include "models/timestamp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    morvell::Timestamp parsed;
    try {
        parsed = morvell::Timestamp::parse(text);
    } catch (const morvell::Failure &) {
        return 0;
    }
    // UTC only: a local wall time inside a daylight-saving gap moves on purpose.
    if (parsed.isUtc() && !(morvell::Timestamp::parse(parsed.toIso8601()) == parsed))
        std::abort();
    return 0;
}
