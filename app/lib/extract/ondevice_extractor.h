#pragma once

#include "extractor.h"
#include "llama_runtime.h"

namespace morvell {

// The extractor on llama.cpp, in-process. The model file is provisioned from the shipped asset
// into the application-support folder on first use, unless a model path is given.
class OnDeviceExtractor : public Extractor {
public:
    static inline const QString kModelFileName = QStringLiteral("qwen2.5-0.5b-multi2-q4km.gguf");
    static inline const QString kModelAsset = QStringLiteral("models/qwen2.5-0.5b-multi2-q4km.gguf");

    // The answer of one request with its own figures (which `lastCompletion` only keeps for the
    // request that finished last).
    struct Answer {
        RecordMap extraction;
        Completion completion;
    };

    // How an answer is decoded: by the answer schema with its fixed text written (the program's
    // way), by the schema a token a step, or free (the companion compares them).
    enum class Decoding { Schema, SchemaStepwise, Free };

    // `sequences`: e-mails read at once; 0 takes "extract.sequences" (default
    // LlamaRuntime::kSequences, at most 16), which a machine short of memory may lower.
    explicit OnDeviceExtractor(QString modelPath = {}, int sequences = 0);

    QString modelId() const override { return QStringLiteral("On-device \u00b7 qwen2.5-0.5b-multi2"); }
    QCoro::Task<bool> ready() override;
    QCoro::Task<QString> ensureModel() override;
    QCoro::Task<RecordMap> extract(QString emailText) override;
    std::optional<double> lastTokensPerSecond() const override { return m_lastTokensPerSecond; }
    int parallelRequests() const override { return m_runtime.sequences(); }
    void cancelRequests() override { m_runtime.cancelAll(); }
    QCoro::Task<Answer> extractWithFigures(QString emailText);

    void setDecoding(Decoding decoding) { m_decoding = decoding; }

    // Figures of the last completed request (prompt and decoding), for the tools.
    const Completion &lastCompletion() const { return m_lastCompletion; }

private:
    QString m_modelPath;
    std::optional<double> m_lastTokensPerSecond;
    Completion m_lastCompletion;
    Decoding m_decoding = Decoding::Schema;
    LlamaRuntime m_runtime;
};

} // namespace morvell
