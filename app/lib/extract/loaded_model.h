#pragma once

#include <QString>
#include <atomic>
#include <llama.h>
#include <string>
#include <vector>

namespace morvell {

// The model the runtime runs, its context (a cache of its own for each sequence) and the batch a
// step fills; used on the runtime's worker thread only.
class LoadedModel {
public:
    // While `stop` is set, a load and a step end early (a step's llama_decode then fails).
    LoadedModel(int sequences, const std::atomic<bool> &stop) : m_sequences(sequences), m_stop(stop) {}
    ~LoadedModel() { unload(); }
    LoadedModel(const LoadedModel &) = delete;
    LoadedModel &operator=(const LoadedModel &) = delete;

    bool isLoaded() const { return m_model != nullptr; }
    bool holds(const QString &path) const { return m_model && m_path == path; }
    // Replaces what is loaded by the model at `path`; returns its description. Throws a Failure,
    // with nothing loaded then.
    QString load(const QString &path);
    void unload();

    llama_context *context() const { return m_ctx; }
    // None without a context.
    llama_memory_t memory() const { return m_ctx ? llama_get_memory(m_ctx) : nullptr; }
    const llama_vocab *vocab() const { return llama_model_get_vocab(m_model); }
    llama_batch &batch() { return m_batch; }
    std::vector<llama_token> tokenize(const QString &text, bool special) const;
    // The bytes a token writes into an answer; none for a control token such as the end of turn.
    const std::string &piece(llama_token token) const { return m_pieces[size_t(token)]; }

private:
    const int m_sequences;
    const std::atomic<bool> &m_stop;
    QString m_path;
    llama_model *m_model = nullptr;
    llama_context *m_ctx = nullptr;
    llama_batch m_batch{};
    std::vector<std::string> m_pieces; // by token
};

} // namespace morvell
