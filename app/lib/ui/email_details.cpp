#include "email_details.h"

#include "core/errors.h"
#include "core/log.h"
#include "safe_html.h"
#include "state/mail_text.h"

namespace morvell {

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

void EmailDetails::show(std::optional<EmailMessage> email)
{
    m_email = std::move(email);
    m_safeHtml = hasHtml() ? safeHtml(m_email->html) : QString();
    Q_EMIT detailsChanged();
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
