#include "ondevice_extractor.h"

#include "core/errors.h"
#include "core/log.h"
#include "model_asset.h"
#include "model_check.h"
#include "platform/config.h"
#include "platform/services.h"
#include "prompt.h"

#include <QCoro/QCoroFuture>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace morvell {

namespace {

int configuredSequences(int sequences)
{
    if (sequences > 0)
        return sequences;
    return std::clamp(config::intValue(QStringLiteral("extract.sequences"), LlamaRuntime::kSequences), 1, 16);
}

// What a user can do about a missing or damaged shipped model.
QString reinstallHint(const QString &asset)
{
    if (isInstalledAsset(asset))
        return QStringLiteral("Reinstall the model package: sudo apt-get install --reinstall morvell-tasks-model");
    return QStringLiteral("Provision it with scripts/fetch-model.");
}

// The user's copy is current when it carries the shipped file's size and time.
bool copyIsCurrent(const QFileInfo &copy, const QFileInfo &asset)
{
    return !asset.exists() || (copy.size() == asset.size() && copy.lastModified() == asset.lastModified());
}

// The package's own file, owned by root and writable by nobody else: no program of the user can
// change it, so it is read where it is rather than through a copy that one could.
bool isSealedInstall(const QString &asset)
{
    const QFileInfo file(asset);
    return isInstalledAsset(asset) && file.exists() && file.ownerId() == 0 &&
           !(file.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

} // namespace

OnDeviceExtractor::OnDeviceExtractor(QString modelPath, int sequences)
    : m_modelPath(std::move(modelPath)), m_runtime(configuredSequences(sequences))
{
}

QCoro::Task<bool> OnDeviceExtractor::ready()
{
    // A model named by the caller (the companion, tests) reports its own faults when it loads.
    if (!m_modelPath.isEmpty())
        co_return true;
    const QString copy = directories().appSupportDir() + QLatin1Char('/') + kModelFileName;
    const QString asset = assetPath(kModelAsset);
    const bool sealed = isSealedInstall(asset);
    QString copyProblem, assetProblem;
    auto check = [&] {
        if (!sealed && QFileInfo(copy).size() > 0)
            copyProblem = modelFileProblem(copy);
        if (sealed || QFileInfo(copy).size() == 0 || !copyProblem.isEmpty())
            assetProblem = modelFileProblem(asset);
    };
    co_await m_runtime.run(check);
    if (!copyProblem.isEmpty()) {
        // The copy is only a cache of the shipped file: a damaged one is made again.
        logLine(QStringLiteral("[extract] the model copy ") + copy + QLatin1Char(' ') + copyProblem +
                QStringLiteral("; it is copied again"));
        QFile::remove(copy);
    }
    if (!assetProblem.isEmpty())
        throw Failure(QStringLiteral("The model file ") + asset + QLatin1Char(' ') + assetProblem +
                      QStringLiteral(". ") + reinstallHint(asset));
    co_return true;
}

QCoro::Task<QString> OnDeviceExtractor::ensureModel()
{
    // A copy on purpose: g++ 12 moves from a member named in co_return.
    if (!m_modelPath.isEmpty())
        co_return QString(m_modelPath);
    const QString path = directories().appSupportDir() + QLatin1Char('/') + kModelFileName;
    const QString asset = assetPath(kModelAsset);
    if (isSealedInstall(asset)) {
        // A copy an earlier version made is hundreds of megabytes nobody reads any more.
        if (QFile::exists(path) && QFile::remove(path))
            logLine(QStringLiteral("[extract] removed the model copy ") + path +
                    QStringLiteral(", the package's file is read"));
        m_modelPath = asset;
        co_return asset;
    }
    const QFileInfo copyInfo(path);
    if (copyInfo.size() == 0 || !copyIsCurrent(copyInfo, QFileInfo(asset))) {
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
    Answer answer = co_await extractWithFigures(std::move(emailText));
    co_return std::move(answer.extraction);
}

QCoro::Task<OnDeviceExtractor::Answer> OnDeviceExtractor::extractWithFigures(QString emailText)
{
    const QString path = co_await ensureModel();
    const ChatPrompt prompt = qwenChatPromptParts(emailText, QDate::currentDate());
    CompletionRequest request{path, prompt.head, prompt.emailText, prompt.tail};
    if (m_decoding != Decoding::Free)
        request.shape = AnswerShape::answer();
    request.writeFixedText = m_decoding == Decoding::Schema;
    auto pending = m_runtime.complete(std::move(request));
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
    co_return Answer{parseExtraction(completion.text), completion};
}

} // namespace morvell
