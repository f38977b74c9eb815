#include "model_asset.h"

#include "core/errors.h"
#include "platform/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace morvell {

QString assetPath(const QString &relative)
{
    QStringList roots;
    const QString env = qEnvironmentVariable("MORVELL_ASSETS_DIR");
    if (!env.isEmpty()) {
        roots << env;
    } else {
        const QString appDir = QCoreApplication::applicationDirPath();
        roots << appDir + QStringLiteral("/assets") << appDir + QStringLiteral("/../share/morvell-tasks/assets")
              << QStringLiteral(MORVELL_SOURCE_DIR "/app/assets");
    }
    for (const QString &root : roots) {
        const QString path = QDir::cleanPath(root + QLatin1Char('/') + relative);
        if (QFileInfo::exists(path))
            return path;
    }
    return QDir::cleanPath(roots.first() + QLatin1Char('/') + relative);
}

void copyIntoPlace(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("cannot read the asset ") + source + QStringLiteral(": ") + in.errorString());
    makePrivateFolder(QFileInfo(target).absolutePath());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw Failure(QStringLiteral("cannot write ") + target + QStringLiteral(": ") + out.errorString());
    // In pieces rather than whole: the model is hundreds of megabytes.
    QByteArray chunk;
    while (!(chunk = in.read(8 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            break;
    }
    if (in.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("cannot read the asset ") + source + QStringLiteral(": ") + in.errorString());
    if (!out.commit())
        throw Failure(QStringLiteral("cannot write ") + target + QStringLiteral(": ") + out.errorString());
    restrictToOwner(target);
}

} // namespace morvell
