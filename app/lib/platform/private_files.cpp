#include "private_files.h"

#include "core/errors.h"
#include "core/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvell {

namespace {
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

void makePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return;
    makePrivateFolder(QFileInfo(clean).absolutePath());
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST)
        throw Failure(QStringLiteral("cannot create the folder ") + clean + QStringLiteral(": ") + systemError());
}

void makePrivateFile(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST)
        throw Failure(QStringLiteral("cannot create ") + file + QStringLiteral(": ") + systemError());
    // O_EXCL does not follow a link; whoever opens the file next would, and create its target.
    const QFileInfo link(file);
    if (link.isSymLink() && !link.exists()) {
        throw Failure(file + QStringLiteral(" is a link to a missing file (") + link.symLinkTarget() +
                      QStringLiteral("): restore that file or remove the link"));
    }
    restrictToOwner(file);
}

void restrictToOwner(const QString &file)
{
    const QByteArray name = QFile::encodeName(file);
    struct stat info;
    if (::stat(name.constData(), &info) != 0) {
        if (errno == ENOENT)
            return;
        throw Failure(QStringLiteral("cannot read the mode of ") + file + QStringLiteral(": ") + systemError());
    }
    if ((info.st_mode & 077) == 0)
        return;
    // Some file systems (vfat, exFAT, many network mounts) refuse any mode change; the file is
    // still usable there, so the start goes on and the log says why it stays as it is.
    if (::chmod(name.constData(), info.st_mode & 07700) != 0)
        logLine(QStringLiteral("[files] cannot make ") + file + QStringLiteral(" private, keeping its mode: ") +
                systemError());
}

} // namespace morvell
