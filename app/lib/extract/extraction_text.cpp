#include "extraction_text.h"

#include "due_date.h"
#include "prompt.h"

#include <QRegularExpression>
#include <QStringList>

namespace morvell {

namespace {

using Re = QRegularExpression;
constexpr auto kCaseless = Re::CaseInsensitiveOption | Re::UseUnicodePropertiesOption;

// Matching is done on a line with its ends trimmed and no-break spaces (French puts one before
// the colon) made plain.
QString plain(const QString &line)
{
    QString text = line.trimmed();
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    text.replace(QChar(0x202F), QLatin1Char(' '));
    return text;
}

bool isQuote(const QString &line)
{
    return plain(line).startsWith(QLatin1Char('>'));
}

bool isBlank(const QString &line)
{
    return line.trimmed().isEmpty();
}

// Fw:, Fwd:, and the prefixes Outlook writes in German (WG), French (TR), Spanish (RV, Rv) and
// Italian (I).
bool isForwardSubject(const QString &subject)
{
    static const Re re(QStringLiteral("^\\s*(fwd?|wg|tr|rv|i|enc)\\s*:"), kCaseless);
    return re.match(subject).hasMatch();
}

bool isForwardMarker(const QString &line)
{
    static const Re dashed(QStringLiteral("^-{2,}\\s*(forwarded message|weitergeleitete nachricht|messaggio inoltrato|"
                                          "message transf[ée]r[ée]|mensaje reenviado)\\s*-{2,}$"),
                           kCaseless);
    // Apple Mail's forms.
    static const Re begins(QStringLiteral("^(begin forwarded message|anfang der weitergeleiteten nachricht|"
                                          "inizio messaggio inoltrato|d[ée]but du message r[ée]exp[ée]di[ée]|"
                                          "inicio del mensaje reenviado)\\s*:$"),
                           kCaseless);
    const QString text = plain(line);
    return dashed.match(text).hasMatch() || begins.match(text).hasMatch();
}

// Outlook's plain-text reply separator.
bool isOriginalMessage(const QString &line)
{
    static const Re re(QStringLiteral("^-{3,}\\s*(original message|urspr[üu]ngliche nachricht|messaggio originale|"
                                      "message d'origine|mensaje original)\\s*-{3,}$"),
                       kCaseless);
    return re.match(plain(line)).hasMatch();
}

// "On Mon, 2 Mar 2026 at 09:14, Ann <ann@x> wrote:" and its forms in German ("Am … schrieb Ann
// <ann@x>:"), Italian ("Il giorno … ha scritto:"), French ("Le … a écrit :") and Spanish ("El …
// escribió:"). Gmail and Apple Mail wrap a long one over two or three lines.
bool isAttribution(const QString &text)
{
    static const Re re(QStringLiteral("^(on\\s.+\\swrote|am\\s.+\\sschrieb(\\s.+)?|il\\s.+\\sha scritto|"
                                      "le\\s.+\\sa [ée]crit|el\\s.+\\sescribi[óo])\\s?:$"),
                       kCaseless);
    // A date or an address in it, so that a sentence such as "On Monday I wrote:" is no header.
    static const Re evidence(QStringLiteral("[0-9@]"));
    return text.size() <= 400 && re.match(text).hasMatch() && evidence.match(text).hasMatch();
}

// The lines (1 to 3) that an attribution starting at `i` takes, or 0.
int attributionAt(const QStringList &lines, qsizetype i)
{
    QString joined;
    for (int n = 1; n <= 3 && i + n - 1 < lines.size(); ++n) {
        const QString &line = lines.at(i + n - 1);
        if (isBlank(line) || isQuote(line))
            return 0;
        joined += (n > 1 ? QStringLiteral(" ") : QString()) + plain(line);
        if (isAttribution(joined))
            return n;
    }
    return 0;
}

// The header block Outlook writes above the message it answers: "From: …" and, a few lines on,
// "Sent: …" (or the German, Italian, French and Spanish names), with bold stars in some copies.
bool isOutlookHeaderAt(const QStringList &lines, qsizetype i)
{
    static const Re from(QStringLiteral("^\\*?(from|von|da|de)\\s?:\\*?\\s*\\S"), kCaseless);
    static const Re sent(QStringLiteral("^\\*?(sent|date|gesendet|datum|inviato|data|envoy[ée]|enviado|fecha)\\s?:"),
                         kCaseless);
    if (!from.match(plain(lines.at(i))).hasMatch())
        return false;
    for (qsizetype j = i + 1; j < lines.size() && j <= i + 5; ++j) {
        if (sent.match(plain(lines.at(j))).hasMatch())
            return true;
    }
    return false;
}

// A line drawn across: Outlook's underscores, or a row of dashes or equals signs.
bool isSeparator(const QString &line)
{
    static const Re re(QStringLiteral("^(_{8,}|-{8,}|={8,})$"));
    return re.match(plain(line)).hasMatch();
}

bool isSignatureDelimiter(const QString &line)
{
    // "-- " by the standard; many clients and relays drop the trailing blank.
    return line == QLatin1String("-- ") || line == QLatin1String("--");
}

// A trailing paragraph that no one wrote for this message.
bool isFooter(const QString &paragraph)
{
    static const Re unsubscribe(QStringLiteral("unsubscribe|opt[- ]out|abbestellen|abmelden|disiscriv|"
                                               "cancellare l'iscrizione|d[ée]sabonner|d[ée]sinscri|darse de baja|"
                                               "cancelar (la |tu )?suscripci[óo]n"),
                                kCaseless);
    // Asking to unsubscribe someone is a request; a footer offers a link or names the reason.
    static const Re offer(QStringLiteral("https?://|mailto:|click|here|link|preferences|\\||receiving|receive th|"
                                         "hier|qui|ici|aqu[íi]|clic|klick"),
                          kCaseless);
    // Confidentiality notices, data-protection notices and company imprints.
    static const Re legal(QStringLiteral("confidential|intended recipient|privileged|disclaimer|vertraulich|"
                                         "bestimmungsgem|riservat|destinatari|confidentiel|destinataire|"
                                         "confidencial|destinatario|gdpr|rgpd|dsgvo|datenschutz|privacy|"
                                         "donn[ée]es personnelles|datos personales|dati personali|"
                                         "registered (office|in)|amtsgericht|handelsregister|siret|rcs "),
                          kCaseless);
    static const Re device(QStringLiteral("^(sent from my|get outlook for|von meinem|gesendet von|inviato da|"
                                          "envoy[ée] de mon|enviado desde mi)\\b.{0,40}$"),
                           kCaseless);
    const QString text = plain(paragraph);
    if (unsubscribe.match(text).hasMatch() && offer.match(text).hasMatch())
        return true;
    // Only a long one: a short line that mentions confidentiality may be the sender's own words.
    if (text.size() >= 150 && legal.match(text).hasMatch())
        return true;
    return device.match(text).hasMatch();
}

QString trimmedOwnText(const QStringList &lines, const QString &subject)
{
    if (isForwardSubject(subject))
        return {};
    qsizetype cut = lines.size();
    QList<bool> drop(lines.size(), false);
    for (qsizetype i = 0; i < lines.size() && i < cut; ++i) {
        const QString &line = lines.at(i);
        if (isForwardMarker(line))
            return {}; // a forward above any reply header: kept whole
        if (isSignatureDelimiter(line) || isOriginalMessage(line) || isOutlookHeaderAt(lines, i)) {
            cut = i;
            break;
        }
        if (isQuote(line)) {
            drop[i] = true;
            continue;
        }
        if (const int n = attributionAt(lines, i)) {
            qsizetype next = i + n;
            while (next < lines.size() && isBlank(lines.at(next)))
                ++next;
            if (next < lines.size() && isQuote(lines.at(next))) {
                // Only the quote goes: the sender may answer below it.
                for (int k = 0; k < n; ++k)
                    drop[i + k] = true;
                i += n - 1;
                continue;
            }
            cut = i; // an unquoted history follows
            break;
        }
    }
    // The separator Outlook draws above its header block goes with it.
    while (cut > 0 && (isBlank(lines.at(cut - 1)) || isSeparator(lines.at(cut - 1))))
        --cut;

    // Paragraphs of what is left; the dropped lines separate nothing.
    QStringList paragraphs;
    QString current;
    for (qsizetype i = 0; i < cut; ++i) {
        if (drop[i])
            continue;
        if (isBlank(lines.at(i))) {
            if (!current.isEmpty())
                paragraphs << current;
            current.clear();
            continue;
        }
        current += (current.isEmpty() ? QString() : QStringLiteral("\n")) + lines.at(i);
    }
    if (!current.isEmpty())
        paragraphs << current;
    // Footers from the end; the opening paragraph is the sender's whatever it says.
    while (paragraphs.size() > 1 && (isFooter(paragraphs.last()) || isSeparator(paragraphs.last())))
        paragraphs.removeLast();
    return paragraphs.join(QStringLiteral("\n\n")).trimmed();
}

} // namespace

QString ownText(const QString &body, const QString &subject)
{
    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString own = trimmedOwnText(text.split(QLatin1Char('\n')), subject);
    return own.isEmpty() ? body : own;
}

QString extractionText(const EmailMessage &email)
{
    return QStringLiteral("From: ") + email.sender + QStringLiteral("\nDate: ") +
           formatDateContext(emailLocalDate(email.date)) + QStringLiteral("\nSubject: ") + email.subject +
           QStringLiteral("\n\n") + ownText(email.body, email.subject);
}

QString extractionText(const QString &emailText)
{
    static const Re header(QStringLiteral("^From: .*\\n(?:[A-Za-z-]+: .*\\n)*\\n"));
    const QRegularExpressionMatch head = header.match(emailText);
    if (!head.hasMatch())
        return ownText(emailText);
    static const Re subjectLine(QStringLiteral("^Subject: (.*)$"), Re::MultilineOption);
    const QString subject = subjectLine.match(head.captured(0)).captured(1);
    return head.captured(0) + ownText(emailText.mid(head.capturedLength()), subject);
}

} // namespace morvell
