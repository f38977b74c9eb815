// The IMAP response reader and parser on a byte stream from a hostile server, cut into pieces
// whose size the first byte chooses.
#include "core/errors.h"
#include "email/imap/imap_response.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunk = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    morvell::imap::ResponseReader reader(64 * 1024, 16 * 1024);
    try {
        for (qsizetype i = 0; i < stream.size(); i += chunk) {
            reader.append(stream.mid(i, chunk));
            while (auto raw = reader.next())
                morvell::imap::parseResponse(*raw);
        }
    } catch (const morvell::Failure &) {
        // A protocol error ends the session: the sound outcome for bad input.
    }
    return 0;
}
