// The companion's command line as scripts meet it: help, and the exit statuses of wrong lines.
#include "support/cli.h"

#include <QTest>

using namespace morvell::testing;

namespace {
// The commands the usage lists, one "  name  summary" line each.
QStringList listedCommands(const QByteArray &usage)
{
    QStringList names;
    for (const QByteArray &line : usage.split('\n')) {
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
        const CliRun usage = runCli({QStringLiteral("--help")});
        const QStringList commands = listedCommands(usage.out);
        QVERIFY2(commands.size() >= 10, usage.out.constData());
        for (const QString &command : commands)
            QTest::newRow(qPrintable(command)) << command;
    }

    void helpOfEachCommand()
    {
        QFETCH(QString, command);
        for (const QString &flag : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const CliRun run = runCli({command, flag});
            QVERIFY2(run.finished, run.err.constData());
            QCOMPARE(run.exitCode, 0);
            QVERIFY2(run.out.startsWith("Usage: "), run.out.constData());
            QVERIFY2(run.out.contains("--help"), run.out.constData());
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
        QTest::newRow("missing option") << QStringList{QStringLiteral("export")};
    }

    void wrongCommandLines()
    {
        QFETCH(QStringList, args);
        const CliRun run = runCli(args);
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, 2);
        QVERIFY(!run.err.isEmpty());
        QCOMPARE(run.out, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
