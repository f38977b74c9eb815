/*
 * Keeps the last `lastN` accepted tokens in a ring, and `pick` lowers each distinct one's logit
 * once before taking the highest logit. Call `reset` then `accept` to fill the ring before
 * `penalise` or `pick`.
 */
#include "penalised_greedy.h"

#include <algorithm>

namespace morvell {

PenalisedGreedy::PenalisedGreedy(int lastN, float repeatPenalty) : m_lastN(std::max(0, lastN)), m_penalty(repeatPenalty)
{
    m_ring.reserve(size_t(m_lastN));
    m_seen.reserve(size_t(m_lastN));
}

void PenalisedGreedy::reset()
{
    m_ring.clear();
    m_next = 0;
}

void PenalisedGreedy::accept(llama_token token)
{
    if (m_lastN == 0)
        return;
    if (m_ring.size() < size_t(m_lastN)) {
        m_ring.push_back(token);
        return;
    }
    // Once full, the oldest entry is overwritten: with lastN 3, accepting a, b, c, d leaves [d, b,
    // c] and m_next 1.
    m_ring[m_next] = token;
    m_next = (m_next + 1) % m_ring.size();
}

llama_token PenalisedGreedy::pick(float *logits, int vocabSize)
{
    penalise(logits, vocabSize);
    if (vocabSize <= 0)
        return LLAMA_TOKEN_NULL;
    // std::max_element returns the first maximum, so a tie goes to the lowest token id.
    return llama_token(std::max_element(logits, logits + vocabSize) - logits);
}

void PenalisedGreedy::penalise(float *logits, int vocabSize)
{
    if (m_penalty != 1.0f) {
        // Each distinct token once, however often it was seen.
        m_seen.assign(m_ring.begin(), m_ring.end());
        std::sort(m_seen.begin(), m_seen.end());
        m_seen.erase(std::unique(m_seen.begin(), m_seen.end()), m_seen.end());
        for (llama_token t : m_seen) {
            if (t < 0 || t >= vocabSize)
                continue;
            float &l = logits[t];
            // Both branches move the logit down: with penalty 1.1, 2.2 becomes 2.0 and -1.0
            // becomes -1.1.
            l = l <= 0 ? l * m_penalty : l / m_penalty;
        }
    }
}

} // namespace morvell
