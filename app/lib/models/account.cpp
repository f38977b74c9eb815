/*
 * Builds an account's key text from its provider name and address.
 */
#include "account.h"

namespace morvell {

QString Account::label() const
{
    const QString name = providerName(provider);
    return name + QLatin1Char(':') + (email.isEmpty() ? name : email);
}

} // namespace morvell
