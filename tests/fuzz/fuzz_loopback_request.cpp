// The sign-in listener's request reader on the bytes of one connection, and the query lookup
// the redirect goes through.
#include "core/errors.h"
#include "oauth/loopback_server.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        if (const auto request = morvell::parseLoopbackRequest(bytes)) {
            request->queryValue(QStringLiteral("code"));
            request->queryValue(QStringLiteral("state"));
            request->path();
        }
    } catch (const morvell::Failure &) {
        // Refused: the connection is dropped.
    }
    return 0;
}
