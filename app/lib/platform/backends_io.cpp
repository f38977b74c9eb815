/*
 * Builds the extractor; each call returns a new on-device instance.
 */
#include "backends_io.h"

#include "extract/ondevice_extractor.h"

namespace morvell {

std::shared_ptr<Extractor> createExtractor()
{
    return std::make_shared<OnDeviceExtractor>();
}

} // namespace morvell
