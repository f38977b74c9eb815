#include "email_details.h"

#include "core/errors.h"
#include "core/log.h"
#include "platform/services.h"
#include "platform/url_opener.h"
#include "safe_html.h"
#include "state/mail_text.h"
#include "webmail_link.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QThreadPool>

namespace morvell {

namespace {
// Cleaned on a worker: parsing a large or hostile page must not stall the window.
QFuture<QString> cleanElsewhere(QString html)
{
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, html = std::move(html)] {
        promise->addResult(safeHtml(html));
        promise->finish();
    });
    return future;
}
} // namespace

EmailDetails::EmailDetails(QObject *parent) : QObject(parent)
{
}

void EmailDetails::setLists(MailLists *lists)
{
    if (lists == m_lists)
        return;
    m_lists = lists;
    Q_EMIT listsChanged();
    load();
}

void EmailDetails::setEmailId(const QString &id)
{
    // Looked up again even for the same id: the loaded e-mails may have changed since (another
    // label), and a sheet must not show an e-mail that is no longer listed.
    m_id = id;
    load();
}

QString EmailDetails::longDate() const
{
    return m_email ? morvell::longDate(m_email->date) : QString();
}

void EmailDetails::load()
{
    const int request = ++m_request;
    const std::optional<EmailMessage> listed = m_lists && !m_id.isEmpty() ? m_lists->emailFor(m_id) : std::nullopt;
    show(listed);
    if (listed && listed->body.isNull())
        readBody(this, *listed, request);
}

bool EmailDetails::hasHtml() const
{
    return m_email && !m_email->html.isEmpty() && !htmlTooLarge();
}

bool EmailDetails::htmlTooLarge() const
{
    return m_email && m_email->html.size() > kMaxShownHtml;
}

void EmailDetails::show(std::optional<EmailMessage> email)
{
    m_email = std::move(email);
    m_safeHtml.clear();
    Q_EMIT detailsChanged();
    if (hasHtml())
        clean(this, m_email->html, m_request);
}

QCoro::Task<> EmailDetails::clean(QPointer<EmailDetails> self, QString html, int request)
{
    const QString safe = co_await cleanElsewhere(html);
    // The sheet may have closed, or moved on to another e-mail or to the same one read whole.
    if (!self || self->m_request != request || !self->hasHtml() || self->m_email->html != html)
        co_return;
    self->m_safeHtml = safe;
    Q_EMIT self->detailsChanged();
}

bool EmailDetails::openLink(const QString &link) const
{
    // Only what a browser or a mail program opens; never a local file, a script or an app's scheme.
    const QUrl url(link);
    static const QStringList kOpened{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};
    if (!url.isValid() || !kOpened.contains(url.scheme().toLower()))
        return false;
    return urlOpener().open(url);
}

QString EmailDetails::webmailName() const
{
    const std::shared_ptr<const Account> account = m_lists ? m_lists->account() : nullptr;
    return account && m_email && !webmailUrl(*account, m_email->id).isEmpty() ? morvell::webmailName(*account)
                                                                              : QString();
}

bool EmailDetails::openInWebmail() const
{
    const std::shared_ptr<const Account> account = m_lists ? m_lists->account() : nullptr;
    if (!account || !m_email)
        return false;
    const QUrl url = webmailUrl(*account, m_email->id);
    return !url.isEmpty() && urlOpener().open(url);
}

QCoro::Task<> EmailDetails::readBody(QPointer<EmailDetails> self, EmailMessage listed, int request)
{
    const QPointer<MailLists> lists = self->m_lists;
    if (!lists)
        co_return;
    std::optional<EmailMessage> whole;
    try {
        whole = co_await lists->withBody(listed);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[ui] could not read e-mail ") + listed.id + QStringLiteral(": ") + errorText(e));
    }
    // The sheet may have closed, or moved on to another e-mail, meanwhile.
    if (!self || self->m_request != request || !whole)
        co_return;
    self->show(std::move(whole));
}

} // namespace morvell
