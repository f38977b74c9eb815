#pragma once

#include "answer_shape.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace morvell {

// One completion request. The e-mail text is tokenised as plain text (chat markers inside it
// stay text); head and tail are tokenised with their special tokens.
struct CompletionRequest {
    QString modelPath;
    QString head;
    QString emailText;
    QString tail;
    int maxNewTokens = 256; // at most the runtime's limit
    // The answer's shape, or none for a free answer.
    std::shared_ptr<const AnswerShape> shape{};
    // With a shape: the fixed text after a value goes into the step of the value's last token,
    // instead of one token a step as a decoder that meets it token by token would.
    bool writeFixedText = true;
};

struct Completion {
    QString text;
    int promptTokens = 0;       // whole prompt
    int evaluatedTokens = 0;    // prompt tokens evaluated now (the rest came from the cache)
    int emailTokensDropped = 0; // tokens cut from an e-mail too long for the context
    double promptSeconds = 0;
    int predictedTokens = 0; // the answer's tokens evaluated one a step (the model's choices)
    int writtenTokens = 0;   // the answer's fixed tokens evaluated with another token's step
    double decodeSeconds = 0;
    std::optional<double> tokensPerSecond; // decoding speed; none when nothing was decoded
    QString loadedModel;                   // set when this request loaded the model: its description
};

// Loads llama.cpp's CPU code once per process: of the variant modules beside libggml (never from
// the current folder), the best one this CPU runs, named in the log as "[model] cpu: NAME".
// Returns that name; throws a Failure when no module loads. Every use of the runtime calls it.
QString initLlamaBackend();

// The prompt's length in the model's own tokens, as `LlamaRuntime::complete` counts it (before an
// e-mail too long for the context is cut); loads only the model's vocabulary.
int promptTokenCount(const CompletionRequest &request);

// llama.cpp on a worker thread of its own. The model is loaded on the first request and kept.
// Up to `sequences` requests run at once as separate sequences of one context, each with a cache
// of its own: every step is one llama_decode that carries the next token of each answering
// sequence and a chunk of the prompts still being read, and a waiting request takes a sequence as
// soon as one is free. Evaluated prompts stay in the caches, so a request evaluates only what
// follows the longest beginning it shares with a prompt already there (copied into its
// sequence's cache, not recomputed).
class LlamaRuntime {
public:
    static constexpr int kContextSize = 4096; // per sequence
    static constexpr int kMaxNewTokens = 256;
    static constexpr int kRequestedThreads = 4;
    static constexpr int kPenaltyLastN = 64;
    static constexpr float kRepeatPenalty = 1.1f;
    // Eight answers in flight: a step reads the weights once for all of them, and on two cores
    // eight gave the shortest window (llama.cpp's own server is fastest with eight slots too);
    // each sequence keeps a full context's cache, so memory stays bounded by this count.
    static constexpr int kSequences = 8;
    // Tokens of one step: one physical batch of llama.cpp, so a step is one pass over the weights.
    static constexpr int kStepTokens = 512;

    explicit LlamaRuntime(int sequences = kSequences);
    // Ends the requests still waiting or answering between two steps (they fail), and returns.
    ~LlamaRuntime();
    LlamaRuntime(const LlamaRuntime &) = delete;
    LlamaRuntime &operator=(const LlamaRuntime &) = delete;

    // Threads actually used: the requested 4, but never more than the machine's cores.
    static int threadCount();
    int sequences() const { return m_sequences; }

    // Completes with the answer or fails with a Failure; never leaves the future pending.
    QFuture<Completion> complete(CompletionRequest request);
    // Fails every request and job not answered yet, at the next step at the latest (the program
    // is closing); later ones run as usual.
    void cancelAll();
    // Runs `job` on the worker once every earlier request has started, for file work that must
    // not block the event loop.
    QFuture<void> run(std::function<void()> job);

private:
    struct Impl;
    const int m_sequences;
    std::unique_ptr<Impl> m_impl;
};

} // namespace morvell
