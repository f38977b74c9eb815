#pragma once

#include "models/record_map.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace morvell {

// The language-model runtime as the application state sees it.
class Extractor {
public:
    virtual ~Extractor() = default;
    // Identity of the model whose results are stored; a change resets all extractions.
    virtual QString modelId() const = 0;
    virtual QCoro::Task<bool> ready() = 0;
    // Path of the model file, provisioned on first use.
    virtual QCoro::Task<QString> ensureModel() = 0;
    // The normalised extraction object for one e-mail text.
    virtual QCoro::Task<RecordMap> extract(QString emailText) = 0;
    // Decoding speed of the last completed request.
    virtual std::optional<double> lastTokensPerSecond() const = 0;
    // How many `extract` calls may be in flight at once and run together.
    virtual int parallelRequests() const { return 1; }
    // Ends the `extract` calls in flight with a failure (the program is closing).
    virtual void cancelRequests() {}
};

} // namespace morvell
