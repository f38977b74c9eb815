#include "ondevice_extractor.h"

#include "core/errors.h"
#include "core/log.h"
#include "model_asset.h"
#include "platform/services.h"
#include "prompt.h"

#include <QCoro/QCoroFuture>
#include <QDate>
#include <QFileInfo>

namespace morvell {

OnDeviceExtractor::OnDeviceExtractor(QString modelPath) : m_modelPath(std::move(modelPath))
{
}

QCoro::Task<bool> OnDeviceExtractor::ready()
{
    co_return true;
}

QCoro::Task<QString> OnDeviceExtractor::ensureModel()
{
    // A copy on purpose: g++ 12 moves from a member named in co_return.
    if (!m_modelPath.isEmpty())
        co_return QString(m_modelPath);
    const QString path = directories().appSupportDir() + QLatin1Char('/') + kModelFileName;
    if (QFileInfo(path).size() == 0) {
        const QString asset = assetPath(kModelAsset);
        logLine(QStringLiteral("[extract] copying the model from ") + asset);
        auto copy = [asset, path] { copyIntoPlace(asset, path); };
        auto copying = m_runtime.run(copy);
        co_await copying;
    }
    m_modelPath = path;
    co_return path;
}

QCoro::Task<RecordMap> OnDeviceExtractor::extract(QString emailText)
{
    const QString path = co_await ensureModel();
    const ChatPrompt prompt = qwenChatPromptParts(emailText, QDate::currentDate());
    auto pending = m_runtime.complete({path, prompt.head, prompt.emailText, prompt.tail});
    const Completion completion = co_await pending;
    if (!completion.loadedModel.isEmpty()) {
        logLine(QStringLiteral("[extract] loaded ") + path + QStringLiteral(": ") + completion.loadedModel);
        if (completion.loadedModel.contains(QStringLiteral("synthetic stand-in")))
            logLine(QStringLiteral(
                "[extract] this model is a synthetic stand-in with random weights: its answers are meaningless"));
    }
    if (completion.emailTokensDropped > 0)
        logLine(QStringLiteral("[extract] e-mail shortened by %1 tokens to fit the context")
                    .arg(completion.emailTokensDropped));
    m_lastCompletion = completion;
    m_lastTokensPerSecond = completion.tokensPerSecond;
    co_return parseExtraction(completion.text);
}

} // namespace morvell
