#pragma once

#include "extract/extractor.h"

#include <memory>

namespace morvell {

std::shared_ptr<Extractor> createExtractor();

} // namespace morvell
