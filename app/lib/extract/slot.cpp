#include "slot.h"

#include "core/errors.h"
#include "loaded_model.h"

#include <algorithm>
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
                 int maxNewTokens, quint64 order)
{
    m_prompt = std::move(prompt);
    m_result = std::move(result);
    m_promise = std::move(promise);
    m_order = order;
    m_answer.clear();
    m_decoded = 0;
    m_maxNewTokens = std::clamp(maxNewTokens, 1, LlamaRuntime::kMaxNewTokens);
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
    m_result.evaluatedTokens = int(m_prompt.size() - m_kv.size());
    m_phase = Phase::Reading;
    return true;
}

int Slot::plan(int budget)
{
    m_chunk = m_phase == Phase::Answering ? 1 : std::min(budget, int(m_prompt.size() - m_kv.size()));
    return m_chunk;
}

void Slot::feed(llama_batch &batch)
{
    const size_t at = m_kv.size();
    if (m_phase == Phase::Answering) {
        addToken(batch, m_next, m_seq, llama_pos(at), true);
    } else {
        for (int i = 0; i < m_chunk; ++i)
            addToken(batch, m_prompt[at + size_t(i)], m_seq, llama_pos(at + size_t(i)),
                     at + size_t(i) + 1 == m_prompt.size());
    }
    m_output = batch.n_tokens - 1;
}

void Slot::advance(const LoadedModel &model)
{
    if (m_phase == Phase::Answering) {
        m_kv.push_back(m_next);
        ++m_decoded;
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
    pick(model);
}

// The answer ends at the end of its turn, the stop text, the token limit or a full context.
void Slot::pick(const LoadedModel &model)
{
    static constexpr std::string_view kStop = "<|im_end|>";
    const llama_vocab *vocab = model.vocab();
    const llama_token next =
        m_picker.pick(llama_get_logits_ith(model.context(), m_output), llama_vocab_n_tokens(vocab));
    if (llama_vocab_is_eog(vocab, next))
        return commit();
    m_picker.accept(next);
    ++m_result.predictedTokens;
    char piece[256];
    const int n = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, false);
    if (n > 0) {
        // Only the new piece and the few characters before it can complete the stop text.
        const size_t from = m_answer.size() >= kStop.size() ? m_answer.size() - kStop.size() + 1 : 0;
        m_answer.append(piece, size_t(n));
        const size_t stop = m_answer.find(kStop, from);
        if (stop != std::string::npos) {
            m_answer.erase(stop);
            return commit();
        }
    }
    if (m_result.predictedTokens >= m_maxNewTokens || int(m_kv.size()) >= LlamaRuntime::kContextSize)
        return commit();
    m_next = next;
    m_phase = Phase::Answering;
}

void Slot::commit()
{
    m_result.decodeSeconds = secondsSince(m_decodeStart);
    if (m_decoded > 0 && m_result.decodeSeconds > 0)
        m_result.tokensPerSecond = m_decoded / m_result.decodeSeconds;
    m_result.text = QString::fromUtf8(m_answer);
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
