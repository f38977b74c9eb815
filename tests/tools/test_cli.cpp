// The companion's own care with what it is handed and what it leaves behind: secret files that
// other users could read or that never end are refused, and a crash writes no core file.
#include "support/cli.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using morvell::testing::CliRun;
using morvell::testing::runCli;
using morvell::testing::writeFile;

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void refusesSecretFilesLikeSsh_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("error");
        const int own = (QFileDevice::ReadOwner | QFileDevice::WriteOwner).toInt();
        QTest::newRow("group may read") << "password" << (own | int(QFileDevice::ReadGroup)) << qsizetype(12)
                                        << "is open to other users (mode 0640); make it private with chmod 600";
        QTest::newRow("others may read") << "password" << (own | int(QFileDevice::ReadOther)) << qsizetype(12)
                                         << "is open to other users (mode 0604)";
        QTest::newRow("others may write") << "password" << (own | int(QFileDevice::WriteOther)) << qsizetype(12)
                                          << "is open to other users (mode 0602)";
        QTest::newRow("over 64 KiB") << "password" << own << qsizetype(64 * 1024 + 1) << "is larger than 64 KiB";
        QTest::newRow("endless device") << "/dev/zero" << 0 << qsizetype(0) << "is open to other users";
    }
    void refusesSecretFilesLikeSsh()
    {
        QFETCH(QString, file);
        QFETCH(int, permissions);
        QFETCH(qsizetype, size);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = file;
        if (!file.startsWith(QLatin1Char('/'))) {
            path = dir.filePath(file);
            QVERIFY(writeFile(path, QByteArray(size, 'x'), QFileDevice::Permissions::fromInt(permissions)));
        }
        // Port 1 refuses at once, should a file ever get past the check.
        const CliRun run =
            runCli({QStringLiteral("imap-fetch"), QStringLiteral("--provider"), QStringLiteral("zoho"),
                    QStringLiteral("--email"), QStringLiteral("me@example.com"), QStringLiteral("--password-file"),
                    path, QStringLiteral("--server"), QStringLiteral("127.0.0.1:1")});
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, 1);
        const QString expected = QStringLiteral("the password file %1 %2").arg(path, error);
        QVERIFY2(QString::fromUtf8(run.err).contains(expected), run.err.constData());
    }

    // Checked while the command runs: `prompt` waits for its e-mail on stdin.
    void writesNoCoreFile()
    {
        QProcess cli;
        cli.start(morvell::testing::cliPath(), {QStringLiteral("prompt")});
        QVERIFY2(cli.waitForStarted(), qPrintable(cli.errorString()));
        const auto coreLimit = [&] {
            QFile limits(QStringLiteral("/proc/%1/limits").arg(cli.processId()));
            if (!limits.open(QIODevice::ReadOnly))
                return QByteArray();
            for (const QByteArray &line : limits.readAll().split('\n')) {
                if (line.startsWith("Max core file size"))
                    return line.mid(26).simplified();
            }
            return QByteArray();
        };
        QTRY_COMPARE(coreLimit(), QByteArray("0 0 bytes"));
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
