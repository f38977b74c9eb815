#include "ondevice_extractor.h"

#include "core/errors.h"

namespace morvell {

QCoro::Task<bool> OnDeviceExtractor::ready()
{
    co_return true;
}

QCoro::Task<QString> OnDeviceExtractor::ensureModel()
{
    throw Failure(QStringLiteral("the on-device model is not available in this build"));
    co_return {};
}

QCoro::Task<RecordMap> OnDeviceExtractor::extract(QString)
{
    co_await ensureModel();
    co_return {};
}

} // namespace morvell
