#include "loaded_model.h"

#include "core/errors.h"
#include "llama_runtime.h"
#include "platform/config.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace morvell {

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

QString LoadedModel::load(const QString &path)
{
    unload();
    initLlamaBackend();
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    mp.progress_callback = [](float, void *stop) { return !static_cast<const std::atomic<bool> *>(stop)->load(); };
    mp.progress_callback_user_data = const_cast<std::atomic<bool> *>(&m_stop);
    m_model = llama_model_load_from_file(path.toLocal8Bit().constData(), mp);
    if (!m_model)
        throw Failure(QStringLiteral("cannot load the model file ") + path);
    llama_context_params cp = llama_context_default_params();
    // A cache of its own for each sequence, with room for its full context: in one shared
    // cache every token of a step would attend over all sequences' cells, masked, which costs
    // more than copying a shared prompt beginning from one sequence's cache to another's.
    cp.n_seq_max = uint32_t(m_sequences);
    cp.n_ctx = uint32_t(LlamaRuntime::kContextSize * m_sequences);
    cp.kv_unified = false;
    cp.n_batch = cp.n_ubatch = LlamaRuntime::kStepTokens;
    cp.n_threads = cp.n_threads_batch = LlamaRuntime::threadCount();
    cp.no_perf = true;
    // With flash attention, several tokens of one sequence in a step are attended through another
    // path than one token, with other roundings; "extract.flash-attention" 0 keeps the arithmetic
    // of every step alike, so that tests can compare answers bit for bit.
    if (config::intValue(QStringLiteral("extract.flash-attention"), 1) == 0)
        cp.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
    cp.abort_callback = [](void *stop) { return static_cast<const std::atomic<bool> *>(stop)->load(); };
    cp.abort_callback_data = const_cast<std::atomic<bool> *>(&m_stop);
    m_ctx = llama_init_from_model(m_model, cp);
    if (!m_ctx) {
        unload();
        throw Failure(QStringLiteral("cannot create a model context for ") + path);
    }
    m_batch = llama_batch_init(LlamaRuntime::kStepTokens, 0, 1);
    // Read once here: a constrained choice looks at many tokens' text for every token it picks.
    const int vocabSize = llama_vocab_n_tokens(vocab());
    m_pieces.resize(size_t(vocabSize));
    for (int t = 0; t < vocabSize; ++t) {
        char piece[256];
        const int n = llama_token_to_piece(vocab(), t, piece, sizeof piece, 0, false);
        m_pieces[size_t(t)].assign(piece, size_t(std::max(0, n)));
    }
    m_path = path;
    char desc[256] = {};
    llama_model_desc(m_model, desc, sizeof desc);
    char name[256] = {};
    llama_model_meta_val_str(m_model, "general.name", name, sizeof name);
    return QStringLiteral("%1 \"%2\", %3 threads")
        .arg(QString::fromUtf8(desc), QString::fromUtf8(name))
        .arg(LlamaRuntime::threadCount());
}

void LoadedModel::unload()
{
    if (m_batch.token)
        llama_batch_free(std::exchange(m_batch, llama_batch{}));
    llama_free(std::exchange(m_ctx, nullptr));
    llama_model_free(std::exchange(m_model, nullptr));
    m_pieces.clear();
    m_path.clear();
}

std::vector<llama_token> LoadedModel::tokenize(const QString &text, bool special) const
{
    return tokenizeText(vocab(), text, special);
}

} // namespace morvell
