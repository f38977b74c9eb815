#include "model_asset.h"

#include "core/errors.h"
#include "core/log.h"
#include "platform/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace morvell {

QString installedAssetsDir()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/morvell-tasks/assets"));
}

QString assetPath(const QString &relative)
{
    // The first folder is also where a missing asset is expected, for the error that names it.
    QStringList roots;
    const QString env = qEnvironmentVariable("MORVELL_ASSETS_DIR");
    if (!env.isEmpty()) {
        roots << env;
    } else {
        const QString appDir = QCoreApplication::applicationDirPath();
        // Only a program that runs from its build tree may reach into the sources: an installed
        // one must not pick up a file that happens to sit where it was built.
        if (appDir.startsWith(QStringLiteral(MORVELL_BUILD_DIR "/")))
            roots << QStringLiteral(MORVELL_SOURCE_DIR "/app/assets");
        roots << installedAssetsDir() << appDir + QStringLiteral("/assets");
    }
    for (const QString &root : roots) {
        const QString path = QDir::cleanPath(root + QLatin1Char('/') + relative);
        if (QFileInfo::exists(path))
            return path;
    }
    return QDir::cleanPath(roots.first() + QLatin1Char('/') + relative);
}

bool isInstalledAsset(const QString &path)
{
    return QDir::cleanPath(path).startsWith(installedAssetsDir() + QLatin1Char('/'));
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
    // The copy carries its source's time, so a replaced source (a new model package) is seen.
    QFile copy(target);
    if (!copy.open(QIODevice::ReadWrite) ||
        !copy.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime))
        logLine(QStringLiteral("[extract] cannot set the time of ") + target + QStringLiteral(": ") +
                copy.errorString());
}

} // namespace morvell
