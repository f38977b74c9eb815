#pragma once

#include "llama_runtime.h"
#include "penalised_greedy.h"

#include <QPromise>
#include <chrono>
#include <exception>
#include <llama.h>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace morvell {

class LoadedModel;

// One sequence of the context and the request it serves. Admitted, it waits for the longest
// beginning of its prompt that a cache holds, reads the rest in chunks, then answers one token a
// step until it hands the answer over. Touched only on the runtime's worker thread.
class Slot {
public:
    enum class Phase { Idle, Waiting, Reading, Answering };

    explicit Slot(llama_seq_id seq);

    llama_seq_id seq() const { return m_seq; }
    Phase phase() const { return m_phase; }
    bool isIdle() const { return m_phase == Phase::Idle; }
    quint64 order() const { return m_order; }
    // How much of `prompt` the sequence's cache holds, from its beginning.
    size_t holds(const std::vector<llama_token> &prompt) const;

    // Takes a request with its prompt in tokens; `order` is its admission order, in which prompts
    // are read. Its result already carries what admission found out.
    void admit(std::shared_ptr<QPromise<Completion>> promise, std::vector<llama_token> prompt, Completion result,
               int maxNewTokens, quint64 order);
    // Gives the waiting sequence the longest beginning of its prompt that one of `slots` (itself
    // among them) holds, and starts reading. Returns false while another sequence still reads a
    // longer shared beginning: it waits for it rather than evaluating the same tokens twice.
    bool attach(llama_memory_t memory, std::span<const Slot> slots);
    // How many tokens it puts into the coming step: one while answering, else as much of the rest
    // of its prompt as `budget` allows.
    int plan(int budget);
    // Puts the planned tokens into the step's batch.
    void feed(llama_batch &batch);
    // Takes the tokens of a step that evaluated them, then picks the answer's next token once the
    // prompt is read.
    void advance(const LoadedModel &model);
    // Drops from the cache what a step that failed put there.
    void rollBack(llama_memory_t memory);
    // Its cache may be incomplete: it is emptied and the request fails with `error`.
    void fail(llama_memory_t memory, std::exception_ptr error);
    // Empties the sequence's cache; `memory` is null where there is no context.
    void reset(llama_memory_t memory);

private:
    void pick(const LoadedModel &model);
    // Hands the answer over; the sequence is free again.
    void commit();

    llama_seq_id m_seq;
    std::vector<llama_token> m_kv; // tokens whose keys and values the sequence holds, from position 0
    Phase m_phase = Phase::Idle;
    std::shared_ptr<QPromise<Completion>> m_promise;
    quint64 m_order = 0;
    std::vector<llama_token> m_prompt;
    Completion m_result;
    PenalisedGreedy m_picker{LlamaRuntime::kPenaltyLastN, LlamaRuntime::kRepeatPenalty};
    std::string m_answer;
    llama_token m_next = 0; // the answer's token that the coming step evaluates
    int m_decoded = 0;
    int m_maxNewTokens = 0;
    int m_chunk = 0;   // tokens it puts into the current step
    int m_output = -1; // index of its logits in the current step
    std::chrono::steady_clock::time_point m_promptStart, m_decodeStart;
};

// Ends `promise` with `error`.
void failCompletion(QPromise<Completion> &promise, std::exception_ptr error);

} // namespace morvell
