#include "llama_runtime.h"

#include "core/errors.h"
#include "core/log.h"
#include "penalised_greedy.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <ggml-backend.h>
#include <llama.h>
#include <mutex>
#include <string_view>
#include <thread>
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

// The file that holds the code at `address`, as the loader opened it.
QString fileHolding(const void *address)
{
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

QString loadCpuBackend()
{
    llama_log_set(quietLog, nullptr);
    // The variant modules sit beside libggml, in the build's cache and in the package's private
    // folder alike; asking for that folder keeps ggml from also searching the current one.
    const QString folder =
        QFileInfo(fileHolding(reinterpret_cast<const void *>(&ggml_backend_load_all_from_path))).absolutePath();
    ggml_backend_load_all_from_path(QFile::encodeName(folder).constData());
    ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU");
    if (cpu == nullptr)
        throw Failure(QStringLiteral("llama.cpp has no CPU code for this processor in ") + folder);
    llama_backend_init();
    QString module =
        QFileInfo(fileHolding(ggml_backend_reg_get_proc_address(cpu, "ggml_backend_get_features"))).completeBaseName();
    static const QString prefix = QStringLiteral("libggml-cpu-");
    const QString variant = module.startsWith(prefix) ? module.mid(prefix.size()) : module;
    logLine(QStringLiteral("[model] cpu: ") + variant);
    return variant;
}

} // namespace

QString initLlamaBackend()
{
    // A function-local static: initialised once, and again after a throw (no module loaded).
    static const QString variant = loadCpuBackend();
    return variant;
}

namespace {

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

size_t commonPrefix(const std::vector<llama_token> &a, const std::vector<llama_token> &b)
{
    return size_t(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

template <class T> void failPromise(QPromise<T> &promise, std::exception_ptr error)
{
    promise.setException(error);
    promise.finish();
}

} // namespace

int promptTokenCount(const CompletionRequest &request)
{
    initLlamaBackend();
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

namespace {

// A request or a job, in the order they were handed to the runtime.
struct Item {
    CompletionRequest request;
    std::shared_ptr<QPromise<Completion>> completion; // set for a request
    std::function<void()> job;
    std::shared_ptr<QPromise<void>> jobDone; // set for a job
};

// One sequence of the context and the request it serves.
struct Slot {
    enum class Phase { Idle, Waiting, Reading, Answering };

    llama_seq_id seq = 0;
    std::vector<llama_token> kv; // tokens whose keys and values the sequence holds, from position 0
    Phase phase = Phase::Idle;
    std::shared_ptr<QPromise<Completion>> promise;
    quint64 order = 0; // admission order: earlier requests read their prompts first
    std::vector<llama_token> prompt;
    Completion result;
    PenalisedGreedy picker{LlamaRuntime::kPenaltyLastN, LlamaRuntime::kRepeatPenalty};
    std::string answer;
    llama_token next = 0; // the answer's token that the coming step evaluates
    int decoded = 0;
    int maxNewTokens = 0;
    int chunk = 0;   // tokens this slot puts into the current step
    int output = -1; // index of its logits in the current step
    Clock::time_point promptStart, decodeStart;
};

// The model, its context and the sequences; touched only on the worker thread.
struct Engine {
    explicit Engine(int sequences) : slots(size_t(sequences))
    {
        for (size_t i = 0; i < slots.size(); ++i)
            slots[i].seq = llama_seq_id(i);
    }
    ~Engine() { unload(); }

    QString path;
    llama_model *model = nullptr;
    llama_context *ctx = nullptr;
    llama_batch batch{};
    std::vector<Slot> slots;
    quint64 admitted = 0;

    bool busy() const
    {
        return std::any_of(slots.begin(), slots.end(), [](const Slot &s) { return s.phase != Slot::Phase::Idle; });
    }

    Slot *freeSlot(const std::vector<llama_token> &prompt)
    {
        // The idle sequence already holding most of the prompt saves a copy.
        Slot *best = nullptr;
        size_t bestLength = 0;
        for (Slot &s : slots) {
            if (s.phase != Slot::Phase::Idle)
                continue;
            const size_t length = commonPrefix(s.kv, prompt);
            if (!best || length > bestLength) {
                best = &s;
                bestLength = length;
            }
        }
        return best;
    }

    // A request waits while another model is in use or every sequence is taken.
    bool canAdmit(const QString &modelPath) const
    {
        if (model && path != modelPath)
            return !busy();
        return std::any_of(slots.begin(), slots.end(), [](const Slot &s) { return s.phase == Slot::Phase::Idle; });
    }

    void unload()
    {
        if (batch.token)
            llama_batch_free(std::exchange(batch, llama_batch{}));
        llama_free(std::exchange(ctx, nullptr));
        llama_model_free(std::exchange(model, nullptr));
        for (Slot &s : slots)
            s.kv.clear();
        path.clear();
    }

    llama_memory_t memory() const { return llama_get_memory(ctx); }

    // Loads the model at `modelPath` unless it is the one already loaded; returns its
    // description when it loaded it now.
    QString load(const QString &modelPath)
    {
        if (model && path == modelPath)
            return {};
        unload();
        initLlamaBackend();
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        model = llama_model_load_from_file(modelPath.toLocal8Bit().constData(), mp);
        if (!model)
            throw Failure(QStringLiteral("cannot load the model file ") + modelPath);
        llama_context_params cp = llama_context_default_params();
        // A cache of its own for each sequence, with room for its full context: in one shared
        // cache every token of a step would attend over all sequences' cells, masked, which costs
        // more than copying a shared prompt beginning from one sequence's cache to another's.
        cp.n_seq_max = uint32_t(slots.size());
        cp.n_ctx = uint32_t(LlamaRuntime::kContextSize * slots.size());
        cp.kv_unified = false;
        cp.n_batch = cp.n_ubatch = LlamaRuntime::kStepTokens;
        cp.n_threads = cp.n_threads_batch = LlamaRuntime::threadCount();
        cp.no_perf = true;
        ctx = llama_init_from_model(model, cp);
        if (!ctx) {
            unload();
            throw Failure(QStringLiteral("cannot create a model context for ") + modelPath);
        }
        batch = llama_batch_init(LlamaRuntime::kStepTokens, 0, 1);
        for (Slot &s : slots)
            s.kv.reserve(LlamaRuntime::kContextSize);
        path = modelPath;
        char desc[256] = {};
        llama_model_desc(model, desc, sizeof desc);
        char name[256] = {};
        llama_model_meta_val_str(model, "general.name", name, sizeof name);
        return QStringLiteral("%1 \"%2\", %3 threads")
            .arg(QString::fromUtf8(desc), QString::fromUtf8(name))
            .arg(LlamaRuntime::threadCount());
    }

    std::vector<llama_token> tokenize(const QString &text, bool special) const
    {
        return tokenizeText(llama_model_get_vocab(model), text, special);
    }

    // Takes a sequence for the request, or fails it at once (model, template).
    void admit(Item &item)
    {
        try {
            Completion result;
            result.loadedModel = load(item.request.modelPath);
            // Keep the template whole; an e-mail too long for the context loses its end.
            std::vector<llama_token> tokens = tokenize(item.request.head, true);
            std::vector<llama_token> email = tokenize(item.request.emailText, false);
            const std::vector<llama_token> tail = tokenize(item.request.tail, true);
            const int room =
                LlamaRuntime::kContextSize - LlamaRuntime::kMaxNewTokens - int(tokens.size() + tail.size());
            if (room < 1)
                throw Failure(QStringLiteral("the prompt template does not fit the model's context"));
            if (int(email.size()) > room) {
                result.emailTokensDropped = int(email.size()) - room;
                email.resize(room);
            }
            tokens.insert(tokens.end(), email.begin(), email.end());
            tokens.insert(tokens.end(), tail.begin(), tail.end());
            result.promptTokens = int(tokens.size());

            Slot &slot = *freeSlot(tokens);
            slot.prompt = std::move(tokens);
            slot.result = std::move(result);
            slot.promise = item.completion;
            slot.order = ++admitted;
            slot.answer.clear();
            slot.decoded = 0;
            slot.maxNewTokens = std::clamp(item.request.maxNewTokens, 1, LlamaRuntime::kMaxNewTokens);
            slot.phase = Slot::Phase::Waiting;
            slot.promptStart = Clock::now();
        } catch (...) {
            failPromise(*item.completion, std::current_exception());
        }
    }

    // Gives a waiting sequence the longest beginning of its prompt that the cache holds. While
    // another sequence is still reading a longer shared beginning, it waits for it rather than
    // evaluating the same tokens twice.
    bool attach(Slot &slot)
    {
        Slot *source = nullptr;
        size_t held = 0;
        for (Slot &s : slots) {
            const size_t length = commonPrefix(s.kv, slot.prompt);
            if (length > held || (length == held && &s == &slot)) {
                source = &s;
                held = length;
            }
        }
        for (const Slot &s : slots) {
            if (&s != &slot && s.phase == Slot::Phase::Reading && commonPrefix(s.prompt, slot.prompt) > held)
                return false;
        }
        // At least one token is evaluated to get fresh logits.
        const size_t keep = std::min(held, slot.prompt.size() - 1);
        if (source == &slot && llama_memory_seq_rm(memory(), slot.seq, llama_pos(keep), -1)) {
            slot.kv.resize(keep);
        } else {
            llama_memory_seq_rm(memory(), slot.seq, -1, -1);
            slot.kv.clear();
            if (source && keep > 0) {
                // Between caches llama.cpp copies a sequence whole; the rest is dropped after.
                llama_memory_seq_cp(memory(), source->seq, slot.seq, -1, -1);
                llama_memory_seq_rm(memory(), slot.seq, llama_pos(keep), -1);
                slot.kv.assign(source->kv.begin(), source->kv.begin() + ptrdiff_t(keep));
            }
        }
        slot.result.evaluatedTokens = int(slot.prompt.size() - slot.kv.size());
        slot.phase = Slot::Phase::Reading;
        return true;
    }

    void finish(Slot &slot)
    {
        Completion &result = slot.result;
        result.decodeSeconds = secondsSince(slot.decodeStart);
        if (slot.decoded > 0 && result.decodeSeconds > 0)
            result.tokensPerSecond = slot.decoded / result.decodeSeconds;
        result.text = QString::fromUtf8(slot.answer);
        slot.promise->addResult(std::move(result));
        slot.promise->finish();
        slot.promise.reset();
        slot.phase = Slot::Phase::Idle;
    }

    // The sequence's cache may be incomplete: it is emptied and its request fails.
    void fail(Slot &slot, std::exception_ptr error)
    {
        llama_memory_seq_rm(memory(), slot.seq, -1, -1);
        slot.kv.clear();
        failPromise(*slot.promise, error);
        slot.promise.reset();
        slot.phase = Slot::Phase::Idle;
    }

    // Picks the answer's next token from the logits of the step; the answer ends at the end of
    // its turn, the stop text, the token limit or a full context.
    void advance(Slot &slot)
    {
        static constexpr std::string_view kStop = "<|im_end|>";
        const llama_vocab *vocab = llama_model_get_vocab(model);
        const llama_token next = slot.picker.pick(llama_get_logits_ith(ctx, slot.output), llama_vocab_n_tokens(vocab));
        if (llama_vocab_is_eog(vocab, next))
            return finish(slot);
        slot.picker.accept(next);
        ++slot.result.predictedTokens;
        char piece[256];
        const int n = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, false);
        if (n > 0) {
            // Only the new piece and the few characters before it can complete the stop text.
            std::string &answer = slot.answer;
            const size_t from = answer.size() >= kStop.size() ? answer.size() - kStop.size() + 1 : 0;
            answer.append(piece, size_t(n));
            const size_t stop = answer.find(kStop, from);
            if (stop != std::string::npos) {
                answer.erase(stop);
                return finish(slot);
            }
        }
        if (slot.result.predictedTokens >= slot.maxNewTokens || int(slot.kv.size()) >= LlamaRuntime::kContextSize)
            return finish(slot);
        slot.next = next;
        slot.phase = Slot::Phase::Answering;
    }

    // Takes the evaluated tokens of a step into the slot's state.
    void commit(Slot &slot)
    {
        if (slot.phase == Slot::Phase::Answering) {
            slot.kv.push_back(slot.next);
            ++slot.decoded;
            return advance(slot);
        }
        const auto from = slot.prompt.begin() + ptrdiff_t(slot.kv.size());
        slot.kv.insert(slot.kv.end(), from, from + slot.chunk);
        if (slot.kv.size() < slot.prompt.size())
            return;
        slot.result.promptSeconds = secondsSince(slot.promptStart);
        slot.decodeStart = Clock::now();
        // The penalty looks at the last tokens of prompt and answer alike, as llama.cpp's
        // penalty sampler does when the prompt is accepted into it.
        slot.picker.reset();
        const size_t n = slot.prompt.size();
        for (size_t i = n - std::min(n, size_t(LlamaRuntime::kPenaltyLastN)); i < n; ++i)
            slot.picker.accept(slot.prompt[i]);
        advance(slot);
    }

    bool decode(const std::vector<Slot *> &parts)
    {
        batch.n_tokens = 0;
        auto add = [this](llama_token token, const Slot &slot, llama_pos pos, bool output) {
            const int i = batch.n_tokens++;
            batch.token[i] = token;
            batch.pos[i] = pos;
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = slot.seq;
            batch.logits[i] = output;
        };
        // In sequence order: llama.cpp splits a step over separate caches into passes of
        // consecutive sequences, so any other order would cost extra passes over the weights.
        std::vector<Slot *> bySequence = parts;
        std::sort(bySequence.begin(), bySequence.end(), [](const Slot *a, const Slot *b) { return a->seq < b->seq; });
        for (Slot *slot : bySequence) {
            const size_t at = slot->kv.size();
            if (slot->phase == Slot::Phase::Answering) {
                add(slot->next, *slot, llama_pos(at), true);
            } else {
                for (int i = 0; i < slot->chunk; ++i)
                    add(slot->prompt[at + size_t(i)], *slot, llama_pos(at + size_t(i)),
                        at + size_t(i) + 1 == slot->prompt.size());
            }
            slot->output = batch.n_tokens - 1;
        }
        if (llama_decode(ctx, batch) == 0)
            return true;
        // Nothing of a failed step may stay in the cache.
        for (Slot *slot : parts)
            llama_memory_seq_rm(memory(), slot->seq, llama_pos(slot->kv.size()), -1);
        return false;
    }

    // A step that throws (no memory) ends the requests in flight rather than the worker.
    void stepOrFail()
    {
        try {
            step();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            for (Slot &s : slots) {
                if (s.phase != Slot::Phase::Idle)
                    fail(s, error);
            }
        }
    }

    // One llama_decode: the next token of every answer, then prompt chunks in admission order.
    void step()
    {
        std::vector<Slot *> order;
        for (Slot &s : slots)
            order.push_back(&s);
        std::sort(order.begin(), order.end(), [](const Slot *a, const Slot *b) { return a->order < b->order; });
        for (Slot *s : order) {
            if (s->phase == Slot::Phase::Waiting)
                attach(*s);
        }
        std::vector<Slot *> parts;
        int budget = LlamaRuntime::kStepTokens;
        for (Slot *s : order) {
            if (s->phase == Slot::Phase::Answering) {
                s->chunk = 1;
                parts.push_back(s);
                --budget;
            }
        }
        for (Slot *s : order) {
            if (s->phase != Slot::Phase::Reading || budget == 0)
                continue;
            s->chunk = std::min(budget, int(s->prompt.size() - s->kv.size()));
            budget -= s->chunk;
            parts.push_back(s);
        }
        if (parts.empty())
            return;
        if (decode(parts)) {
            for (Slot *s : parts)
                commit(*s);
            return;
        }
        // A failed step is tried again one sequence at a time, so one sequence that cannot be
        // evaluated does not take the others with it; the idle sequences' caches make room first.
        for (Slot &s : slots) {
            if (s.phase == Slot::Phase::Idle) {
                llama_memory_seq_rm(memory(), s.seq, -1, -1);
                s.kv.clear();
            }
        }
        for (Slot *s : parts) {
            if (parts.size() > 1 && decode({s}))
                commit(*s);
            else
                fail(*s, std::make_exception_ptr(
                             Failure(s->phase == Slot::Phase::Answering
                                         ? QStringLiteral("the model runtime failed to evaluate the answer")
                                         : QStringLiteral("the model runtime failed to evaluate the prompt"))));
        }
    }
};

} // namespace

struct LlamaRuntime::Impl {
    explicit Impl(int sequences) : engine(sequences), worker([this] { loop(); }) {}
    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        wake.notify_one();
        worker.join();
    }

    void post(Item item)
    {
        {
            std::lock_guard lock(mutex);
            incoming.push_back(std::move(item));
        }
        wake.notify_one();
    }

    // Runs until it is closed and every request handed to it has its answer.
    void loop()
    {
        std::deque<Item> waiting;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return closing || !incoming.empty() || !waiting.empty() || engine.busy(); });
                std::move(incoming.begin(), incoming.end(), std::back_inserter(waiting));
                incoming.clear();
                if (closing && waiting.empty() && !engine.busy())
                    return;
            }
            while (!waiting.empty()) {
                Item &front = waiting.front();
                if (front.jobDone) {
                    try {
                        front.job();
                    } catch (...) {
                        front.jobDone->setException(std::current_exception());
                    }
                    front.jobDone->finish();
                } else if (engine.canAdmit(front.request.modelPath)) {
                    engine.admit(front);
                } else {
                    break;
                }
                waiting.pop_front();
            }
            if (engine.busy())
                engine.stepOrFail();
        }
    }

    Engine engine;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> incoming; // guarded by mutex
    bool closing = false;      // guarded by mutex
    std::thread worker;        // last: starts once everything above exists
};

LlamaRuntime::LlamaRuntime(int sequences)
    : m_sequences(std::max(1, sequences)), m_impl(std::make_unique<Impl>(m_sequences))
{
}

LlamaRuntime::~LlamaRuntime() = default;

int LlamaRuntime::threadCount()
{
    return std::max(1, std::min(kRequestedThreads, QThread::idealThreadCount()));
}

QFuture<Completion> LlamaRuntime::complete(CompletionRequest request)
{
    auto promise = std::make_shared<QPromise<Completion>>();
    QFuture<Completion> future = promise->future();
    promise->start();
    m_impl->post({std::move(request), promise, {}, {}});
    return future;
}

QFuture<void> LlamaRuntime::run(std::function<void()> job)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    m_impl->post({{}, {}, std::move(job), promise});
    return future;
}

} // namespace morvell
