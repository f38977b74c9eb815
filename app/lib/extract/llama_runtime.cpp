#include "llama_runtime.h"

#include "core/errors.h"
#include "penalised_greedy.h"

#include <QPromise>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <llama.h>
#include <mutex>
#include <string_view>
#include <vector>

namespace morvell {

namespace {
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void quietLog(ggml_log_level level, const char *text, void *)
{
    if (level == GGML_LOG_LEVEL_ERROR)
        std::fputs(text, stderr);
}

void initBackend()
{
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set(quietLog, nullptr);
        llama_backend_init();
    });
}

template <class T> QFuture<T> post(QThreadPool &pool, std::function<T()> job)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, job = std::move(job)] {
        try {
            if constexpr (std::is_void_v<T>) {
                job();
            } else {
                promise->addResult(job());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

std::vector<llama_token> tokenizeText(const llama_vocab *vocab, const QString &text, bool special)
{
    const QByteArray utf8 = text.toUtf8();
    std::vector<llama_token> tokens(utf8.size() + 2);
    int n =
        llama_tokenize(vocab, utf8.constData(), int(utf8.size()), tokens.data(), int(tokens.size()), false, special);
    if (n < 0) {
        tokens.resize(-n);
        n = llama_tokenize(vocab, utf8.constData(), int(utf8.size()), tokens.data(), int(tokens.size()), false,
                           special);
    }
    if (n < 0)
        throw Failure(QStringLiteral("the prompt cannot be tokenised"));
    tokens.resize(n);
    return tokens;
}

} // namespace

int promptTokenCount(const CompletionRequest &request)
{
    initBackend();
    llama_model_params mp = llama_model_default_params();
    mp.vocab_only = true;
    std::unique_ptr<llama_model, decltype(&llama_model_free)> model(
        llama_model_load_from_file(request.modelPath.toLocal8Bit().constData(), mp), &llama_model_free);
    if (!model)
        throw Failure(QStringLiteral("cannot load the model file ") + request.modelPath);
    const llama_vocab *vocab = llama_model_get_vocab(model.get());
    return int(tokenizeText(vocab, request.head, true).size() + tokenizeText(vocab, request.emailText, false).size() +
               tokenizeText(vocab, request.tail, true).size());
}

struct LlamaRuntime::State {
    QString path;
    llama_model *model = nullptr;
    llama_context *ctx = nullptr;
    std::vector<llama_token> cached; // tokens whose keys and values sit in sequence 0
    PenalisedGreedy picker{kPenaltyLastN, kRepeatPenalty};

    ~State() { unload(); }

    void unload()
    {
        llama_free(std::exchange(ctx, nullptr));
        llama_model_free(std::exchange(model, nullptr));
        cached.clear();
        path.clear();
    }

    // Loads the model at `modelPath` unless it is the one already loaded; returns its
    // description when it loaded it now.
    QString load(const QString &modelPath)
    {
        if (model && path == modelPath)
            return {};
        unload();
        initBackend();
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        model = llama_model_load_from_file(modelPath.toLocal8Bit().constData(), mp);
        if (!model)
            throw Failure(QStringLiteral("cannot load the model file ") + modelPath);
        llama_context_params cp = llama_context_default_params();
        cp.n_ctx = kContextSize;
        cp.n_batch = kContextSize;
        cp.n_threads = cp.n_threads_batch = threadCount();
        cp.no_perf = true;
        ctx = llama_init_from_model(model, cp);
        if (!ctx) {
            unload();
            throw Failure(QStringLiteral("cannot create a model context for ") + modelPath);
        }
        cached.reserve(kContextSize);
        path = modelPath;
        char desc[256] = {};
        llama_model_desc(model, desc, sizeof desc);
        char name[256] = {};
        llama_model_meta_val_str(model, "general.name", name, sizeof name);
        return QStringLiteral("%1 \"%2\", %3 threads")
            .arg(QString::fromUtf8(desc), QString::fromUtf8(name))
            .arg(threadCount());
    }

    std::vector<llama_token> tokenize(const QString &text, bool special) const
    {
        return tokenizeText(llama_model_get_vocab(model), text, special);
    }

    void decode(llama_token *tokens, int count)
    {
        for (int done = 0; done < count;) {
            const int n = std::min<int>(count - done, int(llama_n_batch(ctx)));
            if (llama_decode(ctx, llama_batch_get_one(tokens + done, n)) != 0) {
                // The cache may hold part of the batch now: start from scratch next time.
                llama_memory_clear(llama_get_memory(ctx), true);
                cached.clear();
                throw Failure(QStringLiteral("the model runtime failed to evaluate the prompt"));
            }
            cached.insert(cached.end(), tokens + done, tokens + done + n);
            done += n;
        }
    }

    Completion complete(const CompletionRequest &request)
    {
        Completion result;
        result.loadedModel = load(request.modelPath);
        const llama_vocab *vocab = llama_model_get_vocab(model);

        // Keep the template whole; an e-mail too long for the context loses its end.
        std::vector<llama_token> tokens = tokenize(request.head, true);
        std::vector<llama_token> email = tokenize(request.emailText, false);
        const std::vector<llama_token> tail = tokenize(request.tail, true);
        const int room = kContextSize - kMaxNewTokens - int(tokens.size() + tail.size());
        if (room < 1)
            throw Failure(QStringLiteral("the prompt template does not fit the model's context"));
        if (int(email.size()) > room) {
            result.emailTokensDropped = int(email.size()) - room;
            email.resize(room);
        }
        tokens.insert(tokens.end(), email.begin(), email.end());
        tokens.insert(tokens.end(), tail.begin(), tail.end());
        result.promptTokens = int(tokens.size());

        // Reuse the cached beginning; at least one token is evaluated to get fresh logits.
        size_t keep = std::mismatch(cached.begin(), cached.end(), tokens.begin(), tokens.end()).first - cached.begin();
        keep = std::min(keep, tokens.size() - 1);
        if (!llama_memory_seq_rm(llama_get_memory(ctx), 0, llama_pos(keep), -1)) {
            llama_memory_clear(llama_get_memory(ctx), true);
            keep = 0;
        }
        cached.resize(keep);

        const auto promptStart = Clock::now();
        decode(tokens.data() + keep, int(tokens.size() - keep));
        result.evaluatedTokens = int(tokens.size() - keep);
        result.promptSeconds = secondsSince(promptStart);

        const auto decodeStart = Clock::now();
        // The penalty looks at the last tokens of prompt and answer alike, as llama.cpp's
        // penalty sampler does when the prompt is accepted into it.
        picker.reset();
        for (size_t i = tokens.size() - std::min(tokens.size(), size_t(kPenaltyLastN)); i < tokens.size(); ++i)
            picker.accept(tokens[i]);
        const int nVocab = llama_vocab_n_tokens(vocab);
        static constexpr std::string_view kStop = "<|im_end|>";
        std::string answer;
        answer.reserve(4096);
        int decoded = 0;
        for (;;) {
            const llama_token next = picker.pick(llama_get_logits_ith(ctx, -1), nVocab);
            if (llama_vocab_is_eog(vocab, next))
                break;
            picker.accept(next);
            ++result.predictedTokens;
            char piece[256];
            const int n = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, false);
            if (n > 0) {
                // Only the new piece and the few characters before it can complete the stop text.
                const size_t from = answer.size() >= kStop.size() ? answer.size() - kStop.size() + 1 : 0;
                answer.append(piece, size_t(n));
                const size_t stop = answer.find(kStop, from);
                if (stop != std::string::npos) {
                    answer.erase(stop);
                    break;
                }
            }
            if (result.predictedTokens >= kMaxNewTokens || int(cached.size()) >= kContextSize)
                break;
            llama_token one = next;
            decode(&one, 1);
            ++decoded;
        }
        result.decodeSeconds = secondsSince(decodeStart);
        if (decoded > 0 && result.decodeSeconds > 0)
            result.tokensPerSecond = decoded / result.decodeSeconds;
        result.text = QString::fromUtf8(answer);
        return result;
    }
};

LlamaRuntime::LlamaRuntime() : m_state(std::make_unique<State>())
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

LlamaRuntime::~LlamaRuntime()
{
    m_pool.waitForDone();
}

int LlamaRuntime::threadCount()
{
    return std::max(1, std::min(kRequestedThreads, QThread::idealThreadCount()));
}

QFuture<Completion> LlamaRuntime::complete(CompletionRequest request)
{
    State *state = m_state.get();
    return post<Completion>(m_pool, [state, request = std::move(request)] { return state->complete(request); });
}

QFuture<void> LlamaRuntime::run(std::function<void()> job)
{
    return post<void>(m_pool, std::move(job));
}

} // namespace morvell
