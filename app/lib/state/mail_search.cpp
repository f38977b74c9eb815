#include "mail_search.h"

#include "data/app_db.h"
#include "data/search_index.h"

namespace morvell {

namespace {
// Long enough that a word typed at speed asks once, short enough to feel immediate.
constexpr int kSearchPauseMs = 120;

bool isBlank(const QString &text)
{
    return search::matchExpression(text).isEmpty();
}
} // namespace

MailSearch::MailSearch(StateContext &context, QObject *parent) : QObject(parent), m_context(context)
{
    m_pause.setSingleShot(true);
    m_pause.setInterval(kSearchPauseMs);
    connect(&m_pause, &QTimer::timeout, this, [this] { m_context.launch(this, [this] { return search(); }); });
}

void MailSearch::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    // An answer on its way is for an older text.
    ++m_serial;
    if (!isBlank(text)) {
        m_pause.start();
        return;
    }
    m_pause.stop();
    if (m_answer) {
        m_answer.reset();
        Q_EMIT answerChanged();
    }
}

void MailSearch::setScope(std::optional<Scope> scope)
{
    m_scope = std::move(scope);
    forgetAnswer();
}

void MailSearch::forgetAnswer()
{
    ++m_serial;
    m_answer.reset();
    if (!isBlank(m_text))
        m_pause.start();
}

void MailSearch::askSoon()
{
    if (!m_pause.isActive())
        m_pause.start();
}

void MailSearch::clear()
{
    m_scope.reset();
    m_text.clear();
    forgetAnswer();
    Q_EMIT textChanged();
}

QCoro::Task<> MailSearch::search()
{
    m_pause.stop();
    const quint64 serial = ++m_serial;
    if (!m_scope || isBlank(m_text))
        co_return;
    const Scope scope = *m_scope;
    const QString text = m_text;
    QStringList emailIds = co_await m_context.db().searchEmails(scope.account, scope.label, text);
    if (serial != m_serial)
        co_return;
    QList<qint64> taskIds = co_await m_context.db().searchTasks(scope.account, text);
    if (serial != m_serial)
        co_return;
    m_answer = Answer{text, std::move(emailIds), std::move(taskIds)};
    Q_EMIT answerChanged();
}

} // namespace morvell
