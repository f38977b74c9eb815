#pragma once

#include "models/email_message.h"

#include <QString>

namespace morvell {

// What the sender wrote in this message, for the model: quoted reply lines ("> "), reply headers
// ("On … wrote:" and the German, Italian, French and Spanish forms), Outlook's original-message
// blocks with the separator before them, the signature after "-- ", and trailing unsubscribe or
// legal footers are dropped. A forward (by its subject or its marker line) is kept whole: there
// the forwarded text is the request. Never empty: when nothing would be left, `body` comes back
// as it is. The stored body is not touched; only the model reads this.
QString ownText(const QString &body, const QString &subject = QString());

// The text the model reads for one e-mail: "From: " sender, "Date: " the day it was sent on the
// sender's calendar (as due dates are resolved), "Subject: " subject, a blank line, then the
// body's own text.
QString extractionText(const EmailMessage &email);

// The same for an e-mail already written in that form (the companion's input files): the header
// lines stay as they are and the body is trimmed by the same rules. Text without that header is
// trimmed as a body.
QString extractionText(const QString &emailText);

} // namespace morvell
