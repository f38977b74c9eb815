#include "progress_figures.h"

#include "state_binding.h"

#include <algorithm>
#include <cmath>

namespace morvell {

ProgressRows progressRows(const ProgressInput &in)
{
    ProgressRows out;
    // One scale for both rows, so the bars compare.
    out.scale =
        std::max({in.fetchTotal.value_or(0), in.emailCount, in.extractTotal, in.fetchedCount, in.extractedCount});
    const QString scale = QString::number(out.scale);
    if (out.scale > 0) {
        out.fetchValue = double(in.fetchedCount) / out.scale;
        out.fetchText = QString::number(in.fetchedCount) + QLatin1Char('/') + scale;
        out.tasksValue = double(in.extractedCount) / out.scale;
        out.tasksText = QString::number(in.extractedCount) + QLatin1Char('/') + scale + QStringLiteral(" \u00b7 ") +
                        QString::number(in.tasksFound) + QStringLiteral(" found");
    } else {
        if (!in.fetching)
            out.fetchValue = 0.0;
        out.fetchText = in.fetching ? QStringLiteral("listing\u2026") : QStringLiteral("0");
        out.tasksText = QStringLiteral("waiting\u2026");
    }
    if (in.extracting) {
        if (in.tokensPerSecond)
            out.speedText = QString::number(std::llround(*in.tokensPerSecond)) + QStringLiteral(" tok/s");
        else if (in.secondsPerEmail)
            out.speedText = QString::number(*in.secondsPerEmail, 'f', 1) + QStringLiteral(" s/email");
    }
    return out;
}

ProgressFigures::ProgressFigures(QObject *parent) : QObject(parent)
{
    m_rows = progressRows(m_in);
}

void ProgressFigures::setAppState(AppState *state)
{
    if (!rebindState(m_state, state, this, &ProgressFigures::refresh,
                     {&AppState::progressChanged, &AppState::emailsChanged}))
        return;
    Q_EMIT appStateChanged();
    refresh();
}

void ProgressFigures::refresh()
{
    ProgressInput in;
    if (m_state) {
        if (m_state->hasFetchTotal())
            in.fetchTotal = m_state->fetchTotal();
        in.emailCount = m_state->emailCount();
        in.extractTotal = m_state->extractTotal();
        in.fetchedCount = m_state->fetchedCount();
        in.extractedCount = m_state->extractedCount();
        in.tasksFound = m_state->tasksFound();
        in.fetching = m_state->fetching();
        in.extracting = m_state->extracting();
        in.tokensPerSecond = m_state->tokensPerSecond();
        in.secondsPerEmail = m_state->secondsPerEmail();
    }
    const ProgressRows rows = progressRows(in);
    const bool same = rows == m_rows && in.fetching == m_in.fetching && in.extracting == m_in.extracting;
    m_in = in;
    m_rows = rows;
    if (!same)
        Q_EMIT figuresChanged();
}

} // namespace morvell
