#pragma once

#include <chrono>

namespace morvell {

// The pauses between attempts to reach a server again: doubling from `first` up to `ceiling`,
// each spread by up to ±`jitter` of itself, so that clients cut off together do not all come back
// in the same second, and a server that stays away costs one attempt every few minutes.
class Backoff {
public:
    using Duration = std::chrono::milliseconds;

    explicit Backoff(Duration first = std::chrono::seconds(2), Duration ceiling = std::chrono::minutes(5),
                     double jitter = 0.2);

    // The pause before the next attempt. `unit` in [0, 1) places it in the jitter band (0: the
    // shortest, 0.5: the plain doubling, towards 1: the longest).
    Duration next(double unit);
    // The same with a random place in the band.
    Duration next();
    // After a success: the next failure starts again from `first`.
    void reset() { m_attempts = 0; }
    int attempts() const { return m_attempts; }

private:
    Duration m_first;
    Duration m_ceiling;
    double m_jitter;
    int m_attempts = 0;
};

} // namespace morvell
