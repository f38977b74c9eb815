#pragma once

#include "extract/llama_runtime.h"
#include "tiny_model.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gguf.h>
#include <llama.h>
#include <string>
#include <vector>

// The tiny model with its final norm switched on: its logits differ from token to token (the
// stored model's are all equal), so the penalty and a constraint decide many of the choices.
inline QString varyingTinyModel(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("tiny-varying.gguf"));
    if (!QFile::copy(tinyModelPath(), path))
        qFatal("cannot copy the tiny model");
    gguf_init_params params{true, nullptr};
    gguf_context *meta = gguf_init_from_file(QFile::encodeName(path).constData(), params);
    if (!meta)
        qFatal("cannot read the tiny model");
    const int64_t id = gguf_find_tensor(meta, "output_norm.weight");
    if (id < 0 || gguf_get_tensor_type(meta, id) != GGML_TYPE_F32)
        qFatal("the tiny model has no F32 output norm");
    const qint64 offset = qint64(gguf_get_data_offset(meta) + gguf_get_tensor_offset(meta, id));
    const qint64 count = qint64(gguf_get_tensor_size(meta, id) / sizeof(float));
    gguf_free(meta);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
        qFatal("cannot open the copy of the tiny model");
    const std::vector<float> ones(size_t(count), 1.0f);
    file.write(reinterpret_cast<const char *>(ones.data()), count * qint64(sizeof(float)));
    return path;
}

// The text in the model's tokens, as the plain loops of the tests read it.
inline std::vector<llama_token> tokenize(const llama_vocab *vocab, const std::string &text, bool special)
{
    std::vector<llama_token> tokens(text.size() + 2);
    const int n =
        llama_tokenize(vocab, text.data(), int(text.size()), tokens.data(), int(tokens.size()), false, special);
    tokens.resize(size_t(std::max(0, n)));
    return tokens;
}

// The request's prompt as the runtime puts it together: head and tail with their special tokens,
// the e-mail as plain text.
inline std::vector<llama_token> promptTokens(const llama_vocab *vocab, const morvell::CompletionRequest &request)
{
    std::vector<llama_token> prompt = tokenize(vocab, request.head.toStdString(), true);
    for (const auto &part :
         {tokenize(vocab, request.emailText.toStdString(), false), tokenize(vocab, request.tail.toStdString(), true)})
        prompt.insert(prompt.end(), part.begin(), part.end());
    return prompt;
}
