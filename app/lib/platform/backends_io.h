#pragma once

#include "email/email_source.h"
#include "extract/extractor.h"

#include <memory>

namespace morvell {

std::shared_ptr<Extractor> createExtractor();
// The mail source that serves the account's provider; it shares (and fills in) the account.
std::shared_ptr<EmailSource> createSource(std::shared_ptr<Account> account);

} // namespace morvell
