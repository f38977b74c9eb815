/*
 * Holds a done and total message count for the start screen, signals `changed` only when either
 * moves, and renders both with US English digit grouping.
 */
#include "opening_progress.h"

#include <QLocale>

namespace morvell {

void OpeningProgress::set(qint64 done, qint64 total)
{
    if (done == m_done && total == m_total)
        return;
    m_done = done;
    m_total = total;
    Q_EMIT changed();
}

QString OpeningProgress::text() const
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("%1 of %2 messages").arg(english.toString(m_done), english.toString(m_total));
}

} // namespace morvell
