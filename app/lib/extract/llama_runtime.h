#pragma once

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <string>

namespace morvell {

// One completion request. The e-mail text is tokenised as plain text (chat markers inside it
// stay text); head and tail are tokenised with their special tokens.
struct CompletionRequest {
    QString modelPath;
    QString head;
    QString emailText;
    QString tail;
};

struct Completion {
    QString text;
    int promptTokens = 0;       // whole prompt
    int evaluatedTokens = 0;    // prompt tokens evaluated now (the rest came from the cache)
    int emailTokensDropped = 0; // tokens cut from an e-mail too long for the context
    double promptSeconds = 0;
    int predictedTokens = 0;
    double decodeSeconds = 0;
    std::optional<double> tokensPerSecond; // decoding speed; none when nothing was decoded
    QString loadedModel;                   // set when this request loaded the model: its description
};

// The prompt's length in the model's own tokens, as `LlamaRuntime::complete` counts it (before an
// e-mail too long for the context is cut); loads only the model's vocabulary.
int promptTokenCount(const CompletionRequest &request);

// llama.cpp on a worker thread of its own. The model is loaded on the first request and kept;
// requests run one at a time, and the evaluated prompt stays cached so the next request
// evaluates only what differs from the previous one.
class LlamaRuntime {
public:
    static constexpr int kContextSize = 4096;
    static constexpr int kMaxNewTokens = 256;
    static constexpr int kRequestedThreads = 4;
    static constexpr int kPenaltyLastN = 64;
    static constexpr float kRepeatPenalty = 1.1f;

    LlamaRuntime();
    ~LlamaRuntime();
    LlamaRuntime(const LlamaRuntime &) = delete;
    LlamaRuntime &operator=(const LlamaRuntime &) = delete;

    // Threads actually used: the requested 4, but never more than the machine's cores.
    static int threadCount();

    // Completes with the answer or fails with a Failure; never leaves the future pending.
    QFuture<Completion> complete(CompletionRequest request);
    // Runs `job` on the worker (after every earlier request), for file work that must not block
    // the event loop.
    QFuture<void> run(std::function<void()> job);

private:
    struct State;
    std::unique_ptr<State> m_state; // touched only on the worker
    QThreadPool m_pool;
};

} // namespace morvell
