#include "mail_search.h"

#include "data/app_db.h"
#include "data/search_index.h"

#include <QPointer>

namespace morvell {

namespace {
// After a change of the lists under an answer (a sync stores row after row): long enough that a
// burst of them asks once.
constexpr int kSearchPauseMs = 120;

bool isBlank(const QString &text)
{
    return search::matchExpression(text).isEmpty();
}
} // namespace

MailSearch::MailSearch(StateContext &context, QObject *parent) : QObject(parent), m_context(context)
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &MailSearch::searchWhenFree);
}

void MailSearch::searchWhenFree()
{
    // Keys typed while a search runs ask once more when it ends, for the text as it is then:
    // typing at speed asks at most one search behind, and a key typed after a pause asks at once.
    if (m_searching) {
        m_askAgain = true;
        return;
    }
    m_searching = true;
    m_context.launch(this, [this]() -> QCoro::Task<> {
        struct Free {
            QPointer<MailSearch> search;
            ~Free()
            {
                if (!search)
                    return;
                search->m_searching = false;
                if (std::exchange(search->m_askAgain, false))
                    search->m_pause.start(0);
            }
        } free{this};
        co_await search();
    });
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
        // At once: the database answers on its own thread while this one paints the key. Keys
        // that come while it runs (a replaced selection, quick typing) ask once more at its end.
        searchWhenFree();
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
        m_pause.start(0);
}

void MailSearch::askSoon()
{
    if (!m_pause.isActive())
        m_pause.start(kSearchPauseMs);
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
    const QPointer<MailSearch> self(this);
    search::Hits hits = co_await m_context.db().search(scope.account, scope.label, text);
    if (!self || serial != m_serial)
        co_return;
    m_answer = Answer{text, std::move(hits.emailIds), std::move(hits.taskIds), std::move(hits.snippets)};
    Q_EMIT answerChanged();
}

} // namespace morvell
