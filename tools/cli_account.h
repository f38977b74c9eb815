#pragma once

#include "models/account.h"

#include <QCommandLineParser>
#include <memory>

namespace morvell::cli {

// Which account options a command takes: IMAP (--provider gmail|zoho --email --password-file
// [--server] [--ca-file]), OAuth (--provider gmailApi|outlook --refresh-token-file [--set]), or both.
enum AccountKinds { ImapAccounts = 1, OAuthAccounts = 2, AnyAccount = ImapAccounts | OAuthAccounts };

void addAccountOptions(QCommandLineParser &parser, int kinds);

// The account the options describe, with the server and host overrides applied; null after
// printing what is wrong. Secrets are read from their files, never from the command line.
std::shared_ptr<Account> accountFromOptions(const QCommandLineParser &parser, int kinds, const QString &command);

} // namespace morvell::cli
