#include "email_details.h"

#include "mail_text.h"
#include "safe_html.h"

namespace morvell {

EmailDetails::EmailDetails(QObject *parent) : QObject(parent)
{
}

void EmailDetails::setAppState(AppState *state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT appStateChanged();
    load();
}

void EmailDetails::setEmailId(const QString &id)
{
    if (id == m_id && m_email)
        return;
    m_id = id;
    load();
}

QString EmailDetails::longDate() const
{
    return m_email ? morvell::longDate(m_email->date) : QString();
}

void EmailDetails::load()
{
    m_email = m_state && !m_id.isEmpty() ? m_state->emailFor(m_id) : std::nullopt;
    m_safeHtml = hasHtml() ? safeHtml(m_email->html) : QString();
    Q_EMIT detailsChanged();
}

} // namespace morvell
