#pragma once

#include "extractor.h"

namespace morvell {

class OnDeviceExtractor : public Extractor {
public:
    QString modelId() const override { return QStringLiteral("On-device \u00b7 qwen2.5-0.5b-multi2"); }
    QCoro::Task<bool> ready() override;
    QCoro::Task<QString> ensureModel() override;
    QCoro::Task<RecordMap> extract(QString emailText) override;
    std::optional<double> lastTokensPerSecond() const override { return m_lastTokensPerSecond; }

private:
    std::optional<double> m_lastTokensPerSecond;
};

} // namespace morvell
