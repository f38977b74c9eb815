#include "core/log.h"
#include "extract/tiny_model.h"
#include "startup.h"
#include "state/app_state.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace morvell;
using namespace morvell::testing;

class TestStartup : public QObject {
    Q_OBJECT

    QStringList log;
    QTemporaryDir assets;

    bool startIn(QQuickView &view)
    {
        auto start = appMain(&view);
        return QTest::qWaitFor([&] { return view.status() == QQuickView::Ready || view.status() == QQuickView::Error; },
                               10000);
    }

private Q_SLOTS:
    // The shipped model, as an installed program finds it.
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(assets.filePath(QStringLiteral("models"))));
        QVERIFY(QFile::link(tinyModelPath(), assets.filePath(QStringLiteral("models/qwen2.5-0.5b-multi2-q4km.gguf"))));
        qputenv("MORVELL_ASSETS_DIR", assets.path().toUtf8());
    }

    void init()
    {
        log.clear();
        setLogSink([this](const QString &line) { log << line; });
    }

    void cleanup() { setLogSink({}); }

    void showsTheRootView()
    {
        FakePlatform platform;
        QQuickView view;
        QVERIFY(startIn(view));
        QCOMPARE(view.status(), QQuickView::Ready);
        auto *state = view.rootObject()->property("appState").value<AppState *>();
        QVERIFY(state);
        QVERIFY(state->extraction()->modelReady());
        QVERIFY(!state->session()->hasAccount());
        QVERIFY(QFile::exists(platform.directories->documents + QStringLiteral("/morvell.db")));
        QCOMPARE(platform.settings->values.value(AppState::kExtractorModelKey),
                 QVariant(QStringLiteral("On-device \u00b7 qwen2.5-0.5b-multi2")));
        QVERIFY(log.isEmpty());

        // The window's engine refuses every request without connecting anywhere.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/pixel.png").arg(server.serverPort()));
        std::unique_ptr<QNetworkReply> reply(view.engine()->networkAccessManager()->get(QNetworkRequest(url)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->error(), QNetworkReply::ContentAccessDenied);
        QVERIFY(!server.hasPendingConnections());
    }

    // The first start over mail stored by a version without the search index shows the index
    // being built, then the application.
    void upgradeShowsTheIndexBuild()
    {
        FakePlatform platform;
        const QString path = platform.directories->documents + QStringLiteral("/morvell.db");
        {
            std::shared_ptr<AppDb> db = wait(AppDb::openFile(path));
            for (int i = 0; i < 3; ++i) {
                EmailMessage m;
                m.id = QString::number(i);
                m.account = QStringLiteral("gmailApi:me@x.com");
                m.subject = QStringLiteral("Stored %1").arg(i);
                m.date = Timestamp(QDateTime(QDate(2026, 3, 5), QTime(9, 0), Qt::UTC));
                wait(db->upsertEmail(m));
            }
        }
        wait(AppDb::revertToVersion(path, 3));

        QQuickView view;
        QStringList shown;
        connect(&view, &QQuickView::statusChanged, this, [&](QQuickView::Status status) {
            if (status != QQuickView::Ready)
                return;
            shown << view.source().fileName();
            if (auto *text = view.rootObject()->findChild<QObject *>(QStringLiteral("openingText")))
                shown << text->property("text").toString();
        });
        auto start = appMain(&view);
        QTRY_VERIFY_WITH_TIMEOUT(view.rootObject() && view.rootObject()->property("appState").value<AppState *>(),
                                 10000);
        QCOMPARE(shown, (QStringList{QStringLiteral("OpeningView.qml"), QStringLiteral("0 of 3 messages"),
                                     QStringLiteral("RootView.qml")}));
    }

    void failedStartShowsTheError_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder cannot be created") << "folder"
                                                  << "Exception: cannot create the folder";
        QTest::newRow("not a database") << "garbage"
                                        << "file is not a database";
        QTest::newRow("setting of the wrong type") << "setting"
                                                   << "Exception: settings value \"sync_window_days\"";
        QTest::newRow("model file missing") << "model"
                                            << "Exception: The model file ";
    }

    void failedStartShowsTheError()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        FakePlatform platform;
        QByteArray original;
        if (kind == QLatin1String("folder")) {
            QFile blocker(platform.directories->documents);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            platform.directories->documents += QStringLiteral("/inner");
        } else if (kind == QLatin1String("garbage")) {
            QDir().mkpath(platform.directories->documents);
            QFile file(platform.directories->documents + QStringLiteral("/morvell.db"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            original = QByteArray("not sqlite at all ").repeated(300);
            file.write(original);
        } else if (kind == QLatin1String("model")) {
            qputenv("MORVELL_ASSETS_DIR", platform.dir.filePath(QStringLiteral("no-assets")).toUtf8());
        } else {
            platform.settings->values.insert(AppState::kSyncWindowDaysKey, QStringLiteral("many"));
        }
        auto restoreAssets = qScopeGuard([this] { qputenv("MORVELL_ASSETS_DIR", assets.path().toUtf8()); });

        QQuickView view;
        QVERIFY(startIn(view));
        QCOMPARE(view.status(), QQuickView::Ready);
        auto *message = view.rootObject()->findChild<QObject *>(QStringLiteral("startupErrorMessage"));
        QVERIFY(message);
        const QString shown = message->property("text").toString();
        QVERIFY2(shown.contains(expected), qPrintable(shown));

        QCOMPARE(log.size(), 1);
        QVERIFY(log[0].startsWith(QStringLiteral("[startup] fatal: ") + shown + QLatin1Char('\n')));
        QVERIFY2(log[0].section(QLatin1Char('\n'), 1).contains(QStringLiteral("#0 ")), qPrintable(log[0]));

        if (!original.isEmpty()) {
            QFile file(platform.directories->documents + QStringLiteral("/morvell.db"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), original);
        }
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
