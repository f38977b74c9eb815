#include "webmail_link.h"

#include <QRegularExpression>

namespace morvell {

namespace {

// The addresses of Microsoft's personal accounts, whose mail is on outlook.live.com; any other
// address is a work or school account on outlook.office.com.
bool isPersonalMicrosoftAddress(const QString &email)
{
    // outlook.com, hotmail.co.uk, live.fr and the like.
    static const QRegularExpression kPersonal(
        QStringLiteral("^(outlook|hotmail|live|msn)\\.[a-z]{2,3}(\\.[a-z]{2})?$"));
    return kPersonal.match(email.section(u'@', -1).toLower()).hasMatch();
}

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QString webmailName(const Account &account)
{
    if (account.isSample)
        return {};
    switch (account.provider) {
    case MailProvider::gmailApi:
        return QStringLiteral("Gmail");
    case MailProvider::outlook:
        return QStringLiteral("Outlook");
    case MailProvider::gmail:
    case MailProvider::zoho:
        break;
    }
    return {};
}

QUrl webmailUrl(const Account &account, const QString &emailId)
{
    // A stored id is the account's address, ":", and the provider's key of the message.
    const QString prefix = account.email + u':';
    if (webmailName(account).isEmpty() || !emailId.startsWith(prefix) || emailId.size() == prefix.size())
        return {};
    const QString key = emailId.mid(prefix.size());
    QString host;
    QString address;
    if (account.provider == MailProvider::gmailApi) {
        // The account chooses which of the browser's signed-in Google accounts shows it.
        host = QStringLiteral("mail.google.com");
        address =
            QStringLiteral("https://%1/mail/u/?authuser=%2#all/%3").arg(host, encoded(account.email), encoded(key));
    } else {
        host = isPersonalMicrosoftAddress(account.email) ? QStringLiteral("outlook.live.com")
                                                         : QStringLiteral("outlook.office.com");
        address = QStringLiteral("https://%1/mail/deeplink/read/%2").arg(host, encoded(key));
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host() != host)
        return {};
    return url;
}

} // namespace morvell
