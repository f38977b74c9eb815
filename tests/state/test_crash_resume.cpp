// The program killed in the middle of an extraction and started again: extraction resumes, no
// row is lost or stored twice. Drives `morvell_cli sample` on the tiny model.
#include "data/app_db.h"
#include "extract/tiny_model.h"
#include "support/wait.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace morvell;
using morvell::testing::wait;

class TestCrashResume : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedMidExtractionResumes()
    {
        const QString cli = qEnvironmentVariable("MORVELL_CLI");
        QVERIFY2(QFile::exists(cli), "MORVELL_CLI must name the built morvell_cli");
        QTemporaryDir dir;
        const QString dbPath = dir.filePath(QStringLiteral("crash.db"));
        const QStringList args = {QStringLiteral("sample"), QStringLiteral("--db"), dbPath, QStringLiteral("--model"),
                                  tinyModelPath()};

        QProcess first;
        first.start(cli, args);
        QVERIFY(first.waitForStarted());
        // Kill it once the first answer is stored and the next extraction is under way.
        qint64 extracted = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (first.state() == QProcess::NotRunning)
                    return true;
                try {
                    // The file may still be in the making, or locked by the writer a moment.
                    auto db = wait(AppDb::openFile(dbPath));
                    extracted = wait(db->info()).extracted;
                } catch (const std::exception &) {
                    return false;
                }
                return extracted >= 1;
            },
            120000));
        QCOMPARE(first.state(), QProcess::Running);
        first.kill(); // SIGKILL: no clean-up of any kind
        QVERIFY(first.waitForFinished(10000));

        {
            auto db = wait(AppDb::openFile(dbPath));
            const AppDb::Info info = wait(db->info());
            QCOMPARE(info.emails, 5);
            QVERIFY(info.extracted >= 1 && info.extracted < 5);
            QCOMPARE(info.tasks, info.extracted);
        }

        QProcess second;
        second.start(cli, args);
        QVERIFY(second.waitForFinished(240000));
        QCOMPARE(second.exitCode(), 0);
        auto db = wait(AppDb::openFile(dbPath));
        const AppDb::Info info = wait(db->info());
        QCOMPARE(info.emails, 5);
        QCOMPARE(info.extracted, 5);
        QCOMPARE(info.tasks, 5);
    }
};

QTEST_GUILESS_MAIN(TestCrashResume)
#include "test_crash_resume.moc"
