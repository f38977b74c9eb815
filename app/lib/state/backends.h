#pragma once

#include "email/email_source.h"
#include "extract/extractor.h"

#include <functional>
#include <memory>

namespace morvell {

// The mail sources and the extractor the state works with: the real ones, or what a test sets.
std::shared_ptr<Extractor> createExtractor();
// The mail source that serves the account's provider; it shares (and fills in) the account.
std::shared_ptr<EmailSource> createSource(std::shared_ptr<Account> account);

// Tests make their sources point at local servers; an empty function restores the real factory.
using SourceFactory = std::function<std::shared_ptr<EmailSource>(std::shared_ptr<Account>)>;
void setSourceFactory(SourceFactory factory);

} // namespace morvell
