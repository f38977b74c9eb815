#pragma once

#include "answer_shape.h"
#include "llama_runtime.h"
#include "penalised_greedy.h"

#include <QPromise>
#include <chrono>
#include <exception>
#include <llama.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvell {

class LoadedModel;

// One sequence of the context and the request it serves. Admitted, it waits for the longest
// beginning of its prompt that a cache holds, reads the rest in chunks, then answers one token a
// step until it hands the answer over. An answer with a shape picks only tokens the shape allows,
// and the shape's fixed text after a value is evaluated in the same step as the value's last
// token (or one token a step, for comparison). Touched only on the runtime's worker thread.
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

    // The answer's shape and how its fixed text is evaluated; none for a free answer.
    struct Shape {
        std::shared_ptr<const AnswerShape> shape;
        bool writeFixedText = true;
    };
    // Takes a request with its prompt in tokens; `order` is its admission order, in which prompts
    // are read. Its result already carries what admission found out.
    void admit(std::shared_ptr<QPromise<Completion>> promise, std::vector<llama_token> prompt, Completion result,
               int maxNewTokens, quint64 order, const LoadedModel &model, Shape shape);
    // Gives the waiting sequence the longest beginning of its prompt that one of `slots` (itself
    // among them) holds, and starts reading. Returns false while another sequence still reads a
    // longer shared beginning: it waits for it rather than evaluating the same tokens twice.
    bool attach(llama_memory_t memory, std::span<const Slot> slots);
    // How many tokens it puts into the coming step, at most `budget`: while answering the next
    // token and the fixed text after it, else as much of the rest of its prompt as fits.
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
    llama_token pickAllowed(const LoadedModel &model, float *logits);
    // Queues `token` (and the fixed text that follows it) for evaluation; false when the answer
    // is over.
    bool take(const LoadedModel &model, llama_token token);
    void queueFixedText(const LoadedModel &model, bool accept);
    // Hands the answer over; the sequence is free again.
    void commit();
    // Ends a shaped answer cut short the shortest way, so it still parses.
    void close();

    llama_seq_id m_seq;
    std::vector<llama_token> m_kv; // tokens whose keys and values the sequence holds, from position 0
    Phase m_phase = Phase::Idle;
    std::shared_ptr<QPromise<Completion>> m_promise;
    quint64 m_order = 0;
    std::vector<llama_token> m_prompt;
    Completion m_result;
    PenalisedGreedy m_picker{LlamaRuntime::kPenaltyLastN, LlamaRuntime::kRepeatPenalty};
    std::string m_answer;
    std::optional<AnswerCursor> m_cursor; // set for an answer with a shape
    bool m_writeFixedText = true;
    std::vector<llama_token> m_pending; // the answer's tokens the coming steps evaluate, in order
    int m_answerTokens = 0;             // the answer's tokens so far, evaluated or not
    int m_decoded = 0;
    int m_maxNewTokens = 0;
    int m_chunk = 0;   // tokens it puts into the current step
    int m_output = -1; // index of its logits in the current step
    std::chrono::steady_clock::time_point m_promptStart, m_decodeStart;
};

// Ends `promise` with `error`.
void failCompletion(QPromise<Completion> &promise, std::exception_ptr error);

} // namespace morvell
