// The program killed in the middle of an extraction and started again: extraction resumes, no
// row is lost or stored twice. Drives `morvell_cli sample` on the tiny model.
#include "data/app_db.h"
#include "extract/tiny_model.h"
#include "support/cli.h"
#include "support/wait.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace morvell;
using morvell::testing::cliPath;
using morvell::testing::CliRun;
using morvell::testing::runCli;
using morvell::testing::wait;

class TestCrashResume : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedMidExtractionResumes()
    {
        const QString cli = cliPath();
        QVERIFY2(QFile::exists(cli), "MORVELL_CLI must name the built morvell_cli");
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("crash.db"));
        const QStringList args = {QStringLiteral("sample"), QStringLiteral("--db"), dbPath, QStringLiteral("--model"),
                                  tinyModelPath()};

        QProcess first;
        // One e-mail at a time, so the others are still pending when the first answer is stored
        // (read together, the sample's five answers end almost at once).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MORVELL_EXTRACT_SEQUENCES"), QStringLiteral("1"));
        first.setProcessEnvironment(env);
        // Killed the moment it reports its first stored answer: the next extraction is under way.
        bool killed = false;
        QByteArray progress;
        connect(&first, &QProcess::readyReadStandardError, this, [&] {
            progress += first.readAllStandardError();
            if (!killed && progress.contains("extracted 1/")) {
                first.kill(); // SIGKILL: no clean-up of any kind
                killed = true;
            }
        });
        first.start(cli, args);
        QVERIFY(first.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning; }, 120000));
        QVERIFY2(killed, progress.constData());
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);

        {
            auto db = wait(AppDb::openFile(dbPath));
            const AppDb::Info info = wait(db->info());
            QCOMPARE(info.emails, 5);
            QVERIFY(info.extracted >= 1 && info.extracted < 5);
            QCOMPARE(info.tasks, info.extracted);
        }

        const CliRun second = runCli(args, 240000);
        QVERIFY2(second.finished, second.err.constData());
        QCOMPARE(second.exitCode, 0);
        auto db = wait(AppDb::openFile(dbPath));
        const AppDb::Info info = wait(db->info());
        QCOMPARE(info.emails, 5);
        QCOMPARE(info.extracted, 5);
        QCOMPARE(info.tasks, 5);
    }
};

QTEST_GUILESS_MAIN(TestCrashResume)
#include "test_crash_resume.moc"
