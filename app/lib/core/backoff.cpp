/*
 * Computes retry pauses: the first pause is doubled once per earlier attempt, capped at the
 * ceiling, then scaled within the jitter band.
 */
#include "backoff.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace morvell {

Backoff::Backoff(Duration first, Duration ceiling, double jitter)
    : m_first(std::max(first, Duration(1))), m_ceiling(std::max(ceiling, m_first)),
      m_jitter(std::clamp(jitter, 0.0, 1.0))
{
}

Backoff::Duration Backoff::next(double unit)
{
    // Doubling stops at the ceiling, so no number of failures overflows.
    Duration base = m_first;
    for (int i = 0; i < m_attempts && base < m_ceiling; ++i)
        base = std::min(base * 2, m_ceiling);
    ++m_attempts;
    // With jitter 0.2 and unit 0, the factor is 0.8. On the third call the base is 2→4→8 s, so the
    // pause is 6.4 s.
    const double spread = 1.0 + m_jitter * (2.0 * std::clamp(unit, 0.0, 1.0) - 1.0);
    return Duration(std::max<long long>(1, std::llround(double(base.count()) * spread)));
}

Backoff::Duration Backoff::next()
{
    return next(QRandomGenerator::global()->generateDouble());
}

} // namespace morvell
