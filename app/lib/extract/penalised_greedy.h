#pragma once

#include <llama.h>
#include <vector>

namespace morvell {

// The most likely next token after llama.cpp's repeat penalty over the last `lastN` accepted
// tokens: the choice of its penalties + greedy sampler chain, without building and scanning a
// candidate array of the whole vocabulary for every token.
class PenalisedGreedy {
public:
    PenalisedGreedy(int lastN, float repeatPenalty);

    void reset();
    // Counts `token` as seen, as the chain's accept does (prompt tokens too).
    void accept(llama_token token);
    // Penalises the seen tokens' logits in place and returns the first token with the highest
    // logit.
    llama_token pick(float *logits, int vocabSize);
    // Only the penalty, for a choice made among some tokens.
    void penalise(float *logits, int vocabSize);

private:
    int m_lastN;
    float m_penalty;
    std::vector<llama_token> m_ring; // the last tokens, oldest at m_next once full
    size_t m_next = 0;
    std::vector<llama_token> m_seen; // scratch, kept to avoid an allocation per token
};

} // namespace morvell
