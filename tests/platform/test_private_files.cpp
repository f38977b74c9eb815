#include "core/log.h"
#include "platform/private_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace morvell;

namespace {

// Sets or clears the immutable flag, which makes the kernel refuse every mode change with
// EPERM, as vfat, exFAT and many network mounts do. Needs root and a file system with flags.
bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

int fileMode(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

class TestPrivateFiles : public QObject {
    Q_OBJECT

    QStringList log;
    QString lockedFile;

private Q_SLOTS:
    void init()
    {
        log.clear();
        setLogSink([this](const QString &line) { log << line; });
    }

    void cleanup()
    {
        setLogSink({});
        if (!lockedFile.isEmpty())
            setImmutable(lockedFile, false);
        lockedFile.clear();
    }

    // An existing file whose mode the file system will not change: used as it is, with a log
    // line that names it, instead of a failed start.
    void refusedModeChangeIsLoggedNotFatal_data()
    {
        QTest::addColumn<bool>("throughMakePrivateFile");
        QTest::newRow("restrictToOwner") << false;
        QTest::newRow("makePrivateFile on an existing file") << true;
    }

    void refusedModeChangeIsLoggedNotFatal()
    {
        QFETCH(bool, throughMakePrivateFile);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("morvell.db"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
        if (!setImmutable(file, true))
            QSKIP("the immutable flag needs root and a file system that keeps flags");
        lockedFile = file;

        if (throughMakePrivateFile)
            makePrivateFile(file);
        else
            restrictToOwner(file);

        QCOMPARE(fileMode(file), 0644);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].startsWith(QStringLiteral("[files] cannot make ") + file + QStringLiteral(" private")),
                 qPrintable(log[0]));
    }
};

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "test_private_files.moc"
