// The companion's command line as scripts meet it: help, and the exit statuses of wrong lines;
// and its care with what it is handed and leaves behind: secret files that other users could
// read or that never end are refused, and a crash writes no core file.
#include "support/cli.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace morvell::testing;

namespace {
// The commands the usage lists, one "  name  summary" line each.
QStringList listedCommands(const QByteArray &usage)
{
    QStringList names;
    for (const QByteArray &line : usage.split('\n')) {
        // Command lines are indented exactly two spaces; a third space marks an option or
        // continuation line, which is skipped. "  export  Write tasks" yields "export", while "
        // --db PATH" yields nothing. The size check keeps at(2) off a bare "  " line.
        if (line.startsWith("  ") && line.size() > 2 && line.at(2) != ' ')
            names << QString::fromUtf8(line.mid(2).split(' ').first());
    }
    return names;
}
} // namespace

class TestCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Help asked for is an answer, not an error: on stdout, status 0.
    void helpOfEachCommand_data()
    {
        QTest::addColumn<QString>("command");
        // The rows come from the program's own usage, so a command added there is checked without
        // changing this test.
        const CliRun usage = runCli({QStringLiteral("--help")});
        const QStringList commands = listedCommands(usage.out);
        // At least ten commands guards against a parse that finds few or none, which would leave
        // the test with no rows to fail; the usage text goes into the failure message.
        QVERIFY2(commands.size() >= 10, usage.out.constData());
        for (const QString &command : commands)
            QTest::newRow(qPrintable(command)) << command;
    }

    void helpOfEachCommand()
    {
        QFETCH(QString, command);
        // Both the long and the short flag must give the same kind of answer.
        for (const QString &flag : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const CliRun run = runCli({command, flag});
            QVERIFY2(run.finished, run.err.constData());
            QCOMPARE(run.exitCode, 0);
            QVERIFY2(run.out.startsWith("Usage: "), run.out.constData());
            QVERIFY2(run.out.contains("--help"), run.out.constData());
            // Help is an answer, so nothing may appear on stderr.
            QCOMPARE(run.err, QByteArray());
        }
    }

    void programHelp()
    {
        for (const QString &flag : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const CliRun run = runCli({flag});
            QVERIFY2(run.finished, run.err.constData());
            QCOMPARE(run.exitCode, 0);
            QVERIFY2(run.out.startsWith("usage: morvell-cli COMMAND"), run.out.constData());
            // export must be among the commands parsed from the help, so listedCommands is shown
            // to read the same text both ways.
            QVERIFY(listedCommands(run.out).contains(QStringLiteral("export")));
        }
    }

    // A wrong command line still fails with 2, its reason on stderr.
    void wrongCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")};
        QTest::newRow("unknown option") << QStringList{QStringLiteral("db-info"), QStringLiteral("--bogus")};
        // export with none of its required options.
        QTest::newRow("missing option") << QStringList{QStringLiteral("export")};
        // --db and --account are given, so the only thing wrong is the missing task id.
        QTest::newRow("task change without an id")
            << QStringList{QStringLiteral("edit-task"), QStringLiteral("--db"), QStringLiteral("x.db"),
                           QStringLiteral("--account"), QStringLiteral("imap:a@b.c")};
        // The same options are given, so the only thing wrong is the missing description.
        QTest::newRow("task by hand without a description")
            << QStringList{QStringLiteral("add-task"), QStringLiteral("--db"), QStringLiteral("x.db"),
                           QStringLiteral("--account"), QStringLiteral("imap:a@b.c")};
    }

    void wrongCommandLines()
    {
        QFETCH(QStringList, args);
        const CliRun run = runCli(args);
        QVERIFY2(run.finished, run.err.constData());
        // Every row must fail with status 2, its reason on stderr and nothing on stdout.
        QCOMPARE(run.exitCode, 2);
        QVERIFY(!run.err.isEmpty());
        QCOMPARE(run.out, QByteArray());
    }

    void refusesSecretFilesLikeSsh_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("error");
        // Owner read and write is mode 0600; adding ReadGroup gives the 0640 of the first row's
        // message, ReadOther 0604 and WriteOther 0602.
        const int own = (QFileDevice::ReadOwner | QFileDevice::WriteOwner).toInt();
        QTest::newRow("group may read") << "password" << (own | int(QFileDevice::ReadGroup)) << qsizetype(12)
                                        << "is open to other users (mode 0640); make it private with chmod 600";
        QTest::newRow("others may read") << "password" << (own | int(QFileDevice::ReadOther)) << qsizetype(12)
                                         << "is open to other users (mode 0604)";
        QTest::newRow("others may write") << "password" << (own | int(QFileDevice::WriteOther)) << qsizetype(12)
                                          << "is open to other users (mode 0602)";
        // One byte past the limit (65537 bytes) at a private mode, so only the size can be the
        // reason for refusal.
        QTest::newRow("over 64 KiB") << "password" << own << qsizetype(64 * 1024 + 1) << "is larger than 64 KiB";
        // An absolute path is used in place and never written, so the zero columns go unused; the
        // device must be refused by the permission check before its endless content is read.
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
        // Relative names are created in the temporary folder, for example 12 bytes of 'x' at mode
        // 0640; absolute ones are left as they are.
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
        // Status 1, not 2: the command line itself is valid, and the refusal is an error of the
        // run.
        QCOMPARE(run.exitCode, 1);
        // For example "the password file /tmp/…/password is larger than 64 KiB".
        const QString expected = QStringLiteral("the password file %1 %2").arg(path, error);
        QVERIFY2(QString::fromUtf8(run.err).contains(expected), run.err.constData());
    }

    // Checked while the command runs: `prompt` waits for its e-mail on stdin.
    void writesNoCoreFile()
    {
        QProcess cli;
        // prompt blocks reading stdin, which keeps the process alive while its limits are read.
        cli.start(morvell::testing::cliPath(), {QStringLiteral("prompt")});
        QVERIFY2(cli.waitForStarted(), qPrintable(cli.errorString()));
        const auto coreLimit = [&] {
            QFile limits(QStringLiteral("/proc/%1/limits").arg(cli.processId()));
            if (!limits.open(QIODevice::ReadOnly))
                return QByteArray();
            for (const QByteArray &line : limits.readAll().split('\n')) {
                // The line holds the label, then the soft limit, hard limit and unit; mid(26)
                // drops the label column and simplified collapses the padding, so a zeroed limit
                // reads "0 0 bytes".
                if (line.startsWith("Max core file size"))
                    return line.mid(26).simplified();
            }
            return QByteArray();
        };
        // Polled, since the limit may be lowered only after the process has started; an unreadable
        // file gives an empty value and keeps the poll going until its timeout.
        QTRY_COMPARE(coreLimit(), QByteArray("0 0 bytes"));
        // Closing stdin ends prompt's input, so the command exits and waitForFinished does not run
        // to its timeout.
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished());
    }
};

// GUI-less main: the child processes need only a QCoreApplication.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
