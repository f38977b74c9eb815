// ownText on any e-mail body and subject: it never fails, and it never empties a body that has
// text.
#include "extract/extraction_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first line is the subject, the rest the body.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = text.indexOf(QLatin1Char('\n'));
    const QString subject = split < 0 ? QString() : text.left(split);
    const QString body = split < 0 ? text : text.mid(split + 1);
    const QString own = morvell::ownText(body, subject);
    if (!body.trimmed().isEmpty() && own.trimmed().isEmpty())
        std::abort();
    (void)morvell::extractionText(text);
    return 0;
}
