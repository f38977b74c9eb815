#include "engine.h"

#include "core/errors.h"

#include <algorithm>

namespace morvell {

namespace {

// The request's prompt in tokens, cut to fit the context. Sets its length in `result`.
std::vector<llama_token> promptTokens(const LoadedModel &model, const CompletionRequest &request, Completion &result)
{
    // Keep the template whole; an e-mail too long for the context loses its end.
    std::vector<llama_token> tokens = model.tokenize(request.head, true);
    std::vector<llama_token> email = model.tokenize(request.emailText, false);
    const std::vector<llama_token> tail = model.tokenize(request.tail, true);
    const int room = LlamaRuntime::kContextSize - LlamaRuntime::kMaxNewTokens - int(tokens.size() + tail.size());
    if (room < 1)
        throw Failure(QStringLiteral("the prompt template does not fit the model's context"));
    if (int(email.size()) > room) {
        result.emailTokensDropped = int(email.size()) - room;
        email.resize(room);
    }
    tokens.insert(tokens.end(), email.begin(), email.end());
    tokens.insert(tokens.end(), tail.begin(), tail.end());
    result.promptTokens = int(tokens.size());
    return tokens;
}

} // namespace

Engine::Engine(int sequences, const std::atomic<bool> &stop) : m_stop(stop), m_model(sequences, stop)
{
    m_slots.reserve(size_t(sequences));
    for (int i = 0; i < sequences; ++i)
        m_slots.emplace_back(llama_seq_id(i));
}

bool Engine::busy() const
{
    return std::any_of(m_slots.begin(), m_slots.end(), [](const Slot &s) { return !s.isIdle(); });
}

bool Engine::canAdmit(const QString &modelPath) const
{
    if (m_model.isLoaded() && !m_model.holds(modelPath))
        return !busy();
    return std::any_of(m_slots.begin(), m_slots.end(), [](const Slot &s) { return s.isIdle(); });
}

void Engine::admit(CompletionRequest request, std::shared_ptr<QPromise<Completion>> promise)
{
    try {
        Completion result;
        result.loadedModel = load(request.modelPath);
        std::vector<llama_token> prompt = promptTokens(m_model, request, result);
        Slot &slot = freeSlot(prompt);
        slot.admit(promise, std::move(prompt), std::move(result), request.maxNewTokens, ++m_admitted, m_model,
                   {std::move(request.shape), request.writeFixedText});
    } catch (...) {
        failCompletion(*promise, std::current_exception());
    }
}

// Loads the model at `modelPath` unless it is the one already loaded; returns its description
// when it loaded it now.
QString Engine::load(const QString &modelPath)
{
    if (m_model.holds(modelPath))
        return {};
    for (Slot &s : m_slots)
        s.reset(m_model.memory());
    return m_model.load(modelPath);
}

Slot &Engine::freeSlot(const std::vector<llama_token> &prompt)
{
    // The idle sequence already holding most of the prompt saves a copy.
    Slot *best = nullptr;
    size_t bestLength = 0;
    for (Slot &s : m_slots) {
        if (!s.isIdle())
            continue;
        const size_t length = s.holds(prompt);
        if (!best || length > bestLength) {
            best = &s;
            bestLength = length;
        }
    }
    return *best;
}

void Engine::stepOrFail()
{
    try {
        step();
    } catch (...) {
        cancel(std::current_exception());
    }
}

void Engine::cancel(std::exception_ptr error)
{
    for (Slot &s : m_slots) {
        if (!s.isIdle())
            s.fail(m_model.memory(), error);
    }
}

// One llama_decode: the next token of every answer, then prompt chunks in admission order.
void Engine::step()
{
    std::vector<Slot *> order;
    for (Slot &s : m_slots)
        order.push_back(&s);
    std::sort(order.begin(), order.end(), [](const Slot *a, const Slot *b) { return a->order() < b->order(); });
    for (Slot *s : order) {
        if (s->phase() == Slot::Phase::Waiting)
            s->attach(m_model.memory(), m_slots);
    }
    std::vector<Slot *> parts;
    int budget = LlamaRuntime::kStepTokens;
    for (Slot *s : order) {
        // An answer's fixed text may not all fit: the rest goes into the next step.
        if (s->phase() != Slot::Phase::Answering)
            continue;
        if (const int planned = s->plan(budget); planned > 0) {
            budget -= planned;
            parts.push_back(s);
        }
    }
    for (Slot *s : order) {
        if (s->phase() != Slot::Phase::Reading || budget == 0)
            continue;
        budget -= s->plan(budget);
        parts.push_back(s);
    }
    if (parts.empty())
        return;
    if (!decode(parts)) {
        // Cut short on purpose: the runtime fails the requests itself.
        if (m_stop)
            return;
        return retry(parts);
    }
    for (Slot *s : parts)
        s->advance(m_model);
}

bool Engine::decode(const std::vector<Slot *> &parts)
{
    llama_batch &batch = m_model.batch();
    batch.n_tokens = 0;
    // In sequence order: llama.cpp splits a step over separate caches into passes of
    // consecutive sequences, so any other order would cost extra passes over the weights.
    std::vector<Slot *> bySequence = parts;
    std::sort(bySequence.begin(), bySequence.end(), [](const Slot *a, const Slot *b) { return a->seq() < b->seq(); });
    for (Slot *slot : bySequence)
        slot->feed(batch);
    if (llama_decode(m_model.context(), batch) == 0)
        return true;
    // Nothing of a failed step may stay in the cache.
    for (Slot *slot : parts)
        slot->rollBack(m_model.memory());
    return false;
}

// A failed step is tried again one sequence at a time, so one sequence that cannot be evaluated
// does not take the others with it; the idle sequences' caches make room first.
void Engine::retry(const std::vector<Slot *> &parts)
{
    for (Slot &s : m_slots) {
        if (s.isIdle())
            s.reset(m_model.memory());
    }
    for (Slot *s : parts) {
        if (parts.size() > 1 && decode({s})) {
            s->advance(m_model);
            continue;
        }
        const QString error = s->phase() == Slot::Phase::Answering
                                  ? QStringLiteral("the model runtime failed to evaluate the answer")
                                  : QStringLiteral("the model runtime failed to evaluate the prompt");
        s->fail(m_model.memory(), std::make_exception_ptr(Failure(error)));
    }
}

} // namespace morvell
