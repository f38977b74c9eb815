// A model answer (any text) through parseExtraction and Task::fromExtraction, which must accept
// whatever parseExtraction gives.
#include "extract/prompt.h"
#include "models/task.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString answer = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const morvell::RecordMap extraction = morvell::parseExtraction(answer);
    try {
        morvell::Task::fromExtraction(extraction, QStringLiteral("gmail:me@example.com"), QStringLiteral("e1")).toMap();
    } catch (...) {
        std::abort(); // parseExtraction must only give what fromExtraction accepts
    }
    return 0;
}
