#include "slot.h"

#include "core/errors.h"
#include "loaded_model.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace morvell {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t commonPrefix(const std::vector<llama_token> &a, const std::vector<llama_token> &b)
{
    return size_t(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

void addToken(llama_batch &batch, llama_token token, llama_seq_id seq, llama_pos pos, bool output)
{
    const int i = batch.n_tokens++;
    batch.token[i] = token;
    batch.pos[i] = pos;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = seq;
    batch.logits[i] = output;
}

} // namespace

void failCompletion(QPromise<Completion> &promise, std::exception_ptr error)
{
    promise.setException(error);
    promise.finish();
}

Slot::Slot(llama_seq_id seq) : m_seq(seq)
{
    m_kv.reserve(LlamaRuntime::kContextSize);
}

size_t Slot::holds(const std::vector<llama_token> &prompt) const
{
    return commonPrefix(m_kv, prompt);
}

void Slot::admit(std::shared_ptr<QPromise<Completion>> promise, std::vector<llama_token> prompt, Completion result,
                 int maxNewTokens, quint64 order, const LoadedModel &model, Shape shape)
{
    m_prompt = std::move(prompt);
    m_result = std::move(result);
    m_promise = std::move(promise);
    m_order = order;
    m_answer.clear();
    m_pending.clear();
    m_answerTokens = 0;
    m_decoded = 0;
    m_maxNewTokens = std::clamp(maxNewTokens, 1, LlamaRuntime::kMaxNewTokens);
    m_writeFixedText = shape.writeFixedText;
    m_cursor.reset();
    if (shape.shape) {
        m_cursor.emplace(std::move(shape.shape));
        // The answer's opening is known before the prompt is read: written, it is read with it.
        // Counted into the penalty with the prompt once it is read.
        queueFixedText(model, false);
        if (m_writeFixedText) {
            m_prompt.insert(m_prompt.end(), m_pending.begin(), m_pending.end());
            m_pending.clear();
        }
    }
    m_phase = Phase::Waiting;
    m_promptStart = Clock::now();
}

bool Slot::attach(llama_memory_t memory, std::span<const Slot> slots)
{
    const Slot *source = nullptr;
    size_t held = 0;
    for (const Slot &s : slots) {
        const size_t length = commonPrefix(s.m_kv, m_prompt);
        if (length > held || (length == held && &s == this)) {
            source = &s;
            held = length;
        }
    }
    for (const Slot &s : slots) {
        if (&s != this && s.m_phase == Phase::Reading && commonPrefix(s.m_prompt, m_prompt) > held)
            return false;
    }
    // At least one token is evaluated to get fresh logits.
    const size_t keep = std::min(held, m_prompt.size() - 1);
    if (source == this && llama_memory_seq_rm(memory, m_seq, llama_pos(keep), -1)) {
        m_kv.resize(keep);
    } else {
        reset(memory);
        if (source && keep > 0) {
            // Between caches llama.cpp copies a sequence whole; the rest is dropped after.
            llama_memory_seq_cp(memory, source->m_seq, m_seq, -1, -1);
            llama_memory_seq_rm(memory, m_seq, llama_pos(keep), -1);
            m_kv.assign(source->m_kv.begin(), source->m_kv.begin() + ptrdiff_t(keep));
        }
    }
    // A written opening of the answer is no part of the prompt's figure.
    m_result.evaluatedTokens = std::max(0, m_result.promptTokens - int(m_kv.size()));
    m_phase = Phase::Reading;
    return true;
}

int Slot::plan(int budget)
{
    if (m_phase == Phase::Answering)
        m_chunk = std::min({budget, m_writeFixedText ? int(m_pending.size()) : 1, int(m_pending.size())});
    else
        m_chunk = std::min(budget, int(m_prompt.size() - m_kv.size()));
    return m_chunk;
}

void Slot::feed(llama_batch &batch)
{
    const size_t at = m_kv.size();
    const std::vector<llama_token> &source = m_phase == Phase::Answering ? m_pending : m_prompt;
    const size_t from = m_phase == Phase::Answering ? 0 : at;
    for (int i = 0; i < m_chunk; ++i)
        addToken(batch, source[from + size_t(i)], m_seq, llama_pos(at + size_t(i)), i + 1 == m_chunk);
    m_output = batch.n_tokens - 1;
}

void Slot::advance(const LoadedModel &model)
{
    if (m_phase == Phase::Answering) {
        m_kv.insert(m_kv.end(), m_pending.begin(), m_pending.begin() + m_chunk);
        m_pending.erase(m_pending.begin(), m_pending.begin() + m_chunk);
        ++m_decoded;
        if (!m_pending.empty())
            return;
        return pick(model);
    }
    const auto from = m_prompt.begin() + ptrdiff_t(m_kv.size());
    m_kv.insert(m_kv.end(), from, from + m_chunk);
    if (m_kv.size() < m_prompt.size())
        return;
    m_result.promptSeconds = secondsSince(m_promptStart);
    m_decodeStart = Clock::now();
    // The penalty looks at the last tokens of prompt and answer alike, as llama.cpp's penalty
    // sampler does when the prompt is accepted into it.
    m_picker.reset();
    const size_t n = m_prompt.size();
    for (size_t i = n - std::min(n, size_t(LlamaRuntime::kPenaltyLastN)); i < n; ++i)
        m_picker.accept(m_prompt[i]);
    // The answer's opening, when it is evaluated a token a step.
    for (llama_token t : m_pending)
        m_picker.accept(t);
    if (!m_pending.empty()) {
        m_phase = Phase::Answering;
        return;
    }
    pick(model);
}

// The answer ends at the end of its turn, the stop text, the token limit or a full context; a
// shaped one when its shape is whole.
void Slot::pick(const LoadedModel &model)
{
    static constexpr std::string_view kStop = "<|im_end|>";
    float *logits = llama_get_logits_ith(model.context(), m_output);
    if (m_cursor) {
        if (m_cursor->complete())
            return commit();
        const llama_token next = pickAllowed(model, logits);
        if (next == LLAMA_TOKEN_NULL)
            return close();
        ++m_result.predictedTokens;
        if (take(model, next))
            m_phase = Phase::Answering;
        return;
    }
    const llama_vocab *vocab = model.vocab();
    const llama_token next = m_picker.pick(logits, llama_vocab_n_tokens(vocab));
    if (llama_vocab_is_eog(vocab, next))
        return commit();
    m_picker.accept(next);
    ++m_result.predictedTokens;
    ++m_answerTokens;
    const std::string &piece = model.piece(next);
    if (!piece.empty()) {
        // Only the new piece and the few characters before it can complete the stop text.
        const size_t from = m_answer.size() >= kStop.size() ? m_answer.size() - kStop.size() + 1 : 0;
        m_answer += piece;
        const size_t stop = m_answer.find(kStop, from);
        if (stop != std::string::npos) {
            m_answer.erase(stop);
            return commit();
        }
    }
    if (m_answerTokens >= m_maxNewTokens || int(m_kv.size()) >= LlamaRuntime::kContextSize)
        return commit();
    m_pending.assign(1, next);
    m_phase = Phase::Answering;
}

// The first token with the highest penalised logit that the shape allows: as a grammar that
// rules the other tokens out before a greedy choice. The best few are tried first; only when
// they all fail (a value that must begin a certain way) is every token looked at.
llama_token Slot::pickAllowed(const LoadedModel &model, float *logits)
{
    static constexpr int kQuickTries = 16;
    const int vocabSize = llama_vocab_n_tokens(model.vocab());
    m_picker.penalise(logits, vocabSize);
    for (int i = 0; i < kQuickTries; ++i) {
        const llama_token best = llama_token(std::max_element(logits, logits + vocabSize) - logits);
        if (logits[best] == -std::numeric_limits<float>::infinity())
            return LLAMA_TOKEN_NULL;
        if (m_cursor->accepts(model.piece(best)))
            return best;
        logits[best] = -std::numeric_limits<float>::infinity();
    }
    llama_token best = LLAMA_TOKEN_NULL;
    float highest = -std::numeric_limits<float>::infinity();
    for (llama_token t = 0; t < vocabSize; ++t) {
        if (logits[t] > highest && m_cursor->accepts(model.piece(t))) {
            best = t;
            highest = logits[t];
        }
    }
    return best;
}

bool Slot::take(const LoadedModel &model, llama_token token)
{
    m_picker.accept(token);
    m_cursor->feed(model.piece(token));
    m_answer += model.piece(token);
    ++m_answerTokens;
    m_pending.assign(1, token);
    queueFixedText(model, true);
    if (m_cursor->complete() && m_writeFixedText)
        commit(); // what is left to evaluate would only serve an answer that is over
    else if (m_answerTokens >= m_maxNewTokens || int(m_prompt.size()) + m_answerTokens >= LlamaRuntime::kContextSize)
        close();
    else
        return true;
    return false;
}

// The text the shape fixes from here, in the tokens the tokenizer gives for it, as the model
// would write it; they count as the answer's, written or decoded.
void Slot::queueFixedText(const LoadedModel &model, bool accept)
{
    const std::string fixed = m_cursor->fixedText();
    if (fixed.empty())
        return;
    m_cursor->feed(fixed);
    m_answer += fixed;
    const std::vector<llama_token> tokens = model.tokenize(QString::fromStdString(fixed), false);
    for (llama_token t : tokens) {
        if (accept)
            m_picker.accept(t);
        m_pending.push_back(t);
    }
    m_answerTokens += int(tokens.size());
    (m_writeFixedText ? m_result.writtenTokens : m_result.predictedTokens) += int(tokens.size());
}

void Slot::close()
{
    const auto [drop, text] = m_cursor->closing();
    m_answer.resize(m_answer.size() - std::min(drop, m_answer.size()));
    m_answer += text;
    commit();
}

void Slot::commit()
{
    m_result.decodeSeconds = secondsSince(m_decodeStart);
    if (m_decoded > 0 && m_result.decodeSeconds > 0)
        m_result.tokensPerSecond = m_decoded / m_result.decodeSeconds;
    m_result.text = QString::fromUtf8(m_answer);
    m_pending.clear();
    m_promise->addResult(std::move(m_result));
    m_promise->finish();
    m_promise.reset();
    m_phase = Phase::Idle;
}

void Slot::rollBack(llama_memory_t memory)
{
    llama_memory_seq_rm(memory, m_seq, llama_pos(m_kv.size()), -1);
}

void Slot::fail(llama_memory_t memory, std::exception_ptr error)
{
    reset(memory);
    failCompletion(*m_promise, error);
    m_promise.reset();
    m_phase = Phase::Idle;
}

void Slot::reset(llama_memory_t memory)
{
    if (memory)
        llama_memory_seq_rm(memory, m_seq, -1, -1);
    m_kv.clear();
}

} // namespace morvell
