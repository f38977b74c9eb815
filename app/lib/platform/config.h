#pragma once

#include <QString>

namespace morvell::config {

// Configuration values of the mail and sign-in services (hosts, ports, schemes, extra CA files).
// Each subsystem names its own keys with their real defaults. A value comes, first that applies,
// from an override set in-process (tests, command-line options), from the environment variable
// "MORVELL_" + the key in upper case with '.' as '_' (so "imap.gmail.host" reads
// MORVELL_IMAP_GMAIL_HOST), or from the default.
QString value(const QString &key, const QString &defaultValue);
int intValue(const QString &key, int defaultValue);
void setOverride(const QString &key, const QString &value);
void clearOverrides();

// True for 127.0.0.0/8, ::1 and "localhost": the only hosts plain http is allowed to.
bool isLoopbackHost(const QString &host);

} // namespace morvell::config
