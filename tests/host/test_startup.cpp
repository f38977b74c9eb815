/*
 * Runs the whole start, appMain on a QQuickView, against a FakePlatform, with the tiny model
 * linked into a temporary assets folder, and checks what the user gets: the root view, an opening
 * view while an older database has its index built, the screen a saved account lands on, and the
 * error text for each way the start can fail. init installs a log sink that collects every line
 * into log, and cleanup removes it. The home screen's loader reports through its QML loaded
 * signal, which reaches the per-test m_onLoaded callback by way of the noteLoaded slot.
 */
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
    // Kept for the whole run, because MORVELL_ASSETS_DIR names this folder for every test;
    // failedStartShowsTheError points it back here after its model row changes it.
    QTemporaryDir assets;
    // Set only by savedAccountGoesStraightHome, which empties it again with a scope guard; outside
    // that test it is empty.
    std::function<void()> m_onLoaded;

    // The whole start: the root view is shown while the state still loads.
    bool startIn(QQuickView &view)
    {
        // appMain returns before the state has loaded, so start is polled for up to 10 seconds. An
        // Error status also counts as finished, so callers compare the status themselves.
        auto start = appMain(&view);
        return QTest::qWaitFor([&] { return start.isReady(); }, 10000) &&
               (view.status() == QQuickView::Ready || view.status() == QQuickView::Error);
    }

public Q_SLOTS:
    // The home screen's loader made a screen (a QML signal, connected by name).
    void noteLoaded()
    {
        // Calling an empty std::function would throw std::bad_function_call, and the callback is
        // empty in every test but one.
        if (m_onLoaded)
            m_onLoaded();
    }

private Q_SLOTS:
    // The shipped model, as an installed program finds it.
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(assets.filePath(QStringLiteral("models"))));
        // A symbolic link, not a copy, under the file name the start is expected to find in
        // models/; the next line points the start at this folder.
        QVERIFY(QFile::link(tinyModelPath(), assets.filePath(QStringLiteral("models/qwen2.5-0.5b-multi2-q4km.gguf"))));
        qputenv("MORVELL_ASSETS_DIR", assets.path().toUtf8());
    }

    void init()
    {
        log.clear();
        // Every log line is collected, so a test can require a silent start (no lines) or exactly
        // one fatal line.
        setLogSink([this](const QString &line) { log << line; });
    }

    // The sink's lambda captures this; removing it keeps it from being called once the test
    // function has ended.
    void cleanup() { setLogSink({}); }

    void showsTheRootView()
    {
        // appMain is never handed this object, yet the database appears in its documents folder,
        // so it must exist before the start.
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
        // A good start writes nothing to the log.
        QVERIFY(log.isEmpty());

        // The window's engine refuses every request without connecting anywhere.
        QTcpServer server;
        // A real listener on a free local port: if the engine's network access manager connected
        // anywhere, this server would have a pending connection. The request must instead finish
        // within 5 seconds with ContentAccessDenied.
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
            // The only shared_ptr to the database goes out of scope at the end of this block,
            // before revertToVersion rewrites the file at the same path.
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
        // The file name is recorded each time the view becomes Ready, and the opening text is read
        // once at that moment, so later changes to the counter are never seen.
        connect(&view, &QQuickView::statusChanged, this, [&](QQuickView::Status status) {
            if (status != QQuickView::Ready)
                return;
            shown << view.source().fileName();
            if (auto *text = view.rootObject()->findChild<QObject *>(QStringLiteral("openingText")))
                shown << text->property("text").toString();
        });
        auto start = appMain(&view);
        QTRY_VERIFY_WITH_TIMEOUT(start.isReady(), 10000);
        QVERIFY(view.rootObject() && view.rootObject()->property("appState").value<AppState *>());
        // The opening view is ready while its count still reads 0 of the 3 stored messages, and
        // the root view follows once the index is built.
        QCOMPARE(shown, (QStringList{QStringLiteral("OpeningView.qml"), QStringLiteral("0 of 3 messages"),
                                     QStringLiteral("RootView.qml")}));
    }

    // A saved account comes back straight to the home screen: no connect screen is made for it,
    // and no empty state shows before its stored lists. Without its token: the connect screen.
    void savedAccountGoesStraightHome_data()
    {
        // Both rows store the same account settings; only the refresh token in the secure store
        // differs.
        QTest::addColumn<bool>("token");
        QTest::addColumn<QStringList>("screens");
        QTest::newRow("token kept") << true << QStringList{QStringLiteral("HomeScreen.qml")};
        QTest::newRow("token lost") << false << QStringList{QStringLiteral("ConnectScreen.qml")};
    }
    void savedAccountGoesStraightHome()
    {
        QFETCH(bool, token);
        QFETCH(QStringList, screens);
        FakePlatform platform;
        // The silent reconnect finds nothing listening.
        qputenv("MORVELL_OAUTH_GOOGLE_TOKEN_HOST", "http://127.0.0.1:9");
        // The mail API host as well, so neither a token refresh nor a fetch reaches a real server.
        qputenv("MORVELL_GMAIL_API_HOST", "http://127.0.0.1:9");
        {
            // One INBOX message with one task, so the home screen has stored lists to show and
            // taskCount below is 1.
            std::shared_ptr<AppDb> db =
                wait(AppDb::openFile(platform.directories->documents + QStringLiteral("/morvell.db")));
            EmailMessage m;
            m.id = QStringLiteral("m1");
            m.account = QStringLiteral("gmailApi:me@x.com");
            m.label = QStringLiteral("INBOX");
            m.subject = QStringLiteral("Stored");
            m.date = Timestamp(QDateTime(QDate(2026, 3, 5), QTime(9, 0), Qt::UTC));
            wait(db->upsertEmail(m));
            wait(db->addTask(m.account, m.id, QStringLiteral("Pay the invoice"), QDate()));
        }
        platform.settings->values.insert(AppState::kAcctProviderKey, QStringLiteral("gmailApi"));
        platform.settings->values.insert(AppState::kAcctEmailKey, QStringLiteral("me@x.com"));
        if (token)
            platform.secureStore->values.insert(AppState::kRefreshTokenKey, QStringLiteral("refresh"));

        // Declared before the view: its items report while it goes.
        QStringList made;
        QStringList emptyShown;
        QQuickView view;
        // For either empty-state item found on a screen, its name is recorded when it is visible
        // now and on every later visibility change, so even a brief flash before the stored lists
        // load is caught. The item is the connection's context, so the connection ends with it.
        const auto watchEmpty = [&](QQuickItem *screen) {
            for (const char *name : {"tasksEmpty", "inboxEmpty"}) {
                auto *empty = screen->findChild<QQuickItem *>(QLatin1String(name));
                if (!empty)
                    continue;
                const auto look = [&emptyShown, empty, name] {
                    if (empty->isVisible())
                        emptyShown << QLatin1String(name);
                };
                look();
                connect(empty, &QQuickItem::visibleChanged, empty, look);
            }
        };
        connect(&view, &QQuickView::statusChanged, this, [&](QQuickView::Status status) {
            // rootObject exists only once the view is Ready, so the loader is looked up by its
            // object name only then.
            auto *loader = status == QQuickView::Ready ? view.rootObject()->findChild<QObject *>("screen") : nullptr;
            if (!loader)
                return;
            // A string-based connect, because loaded is a QML signal with no C++ declaration to
            // take the address of.
            connect(loader, SIGNAL(loaded()), this, SLOT(noteLoaded()));
            // The loader is captured by value because this lambda is stored in a member and
            // outlives this handler.
            m_onLoaded = [&, loader] {
                auto *screen = loader->property("item").value<QQuickItem *>();
                made << loader->property("source").toUrl().fileName();
                if (screen)
                    watchEmpty(screen);
            };
            // A secure store that answers at once brings the account back before the view is ready.
            if (loader->property("item").value<QQuickItem *>())
                m_onLoaded();
        });
        // Declared after the view, so it runs first on return: the callback, which refers to
        // locals of this function, is emptied before the view and its loader are destroyed.
        const auto forget = qScopeGuard([this] { m_onLoaded = {}; });
        auto start = appMain(&view);
        QTRY_VERIFY_WITH_TIMEOUT(start.isReady(), 10000);
        // made lists every screen the loader created, so the comparison also proves that no
        // connect screen came before home.
        QCOMPARE(made, screens);
        auto *state = view.rootObject()->property("appState").value<AppState *>();
        QVERIFY(state && !state->session()->restoring());
        QCOMPARE(state->session()->hasAccount(), token);
        if (token) {
            QCOMPARE(state->lists()->taskCount(), 1);
            // No empty state was ever visible, not even for a moment before the stored lists
            // arrived.
            QCOMPARE(emptyShown, QStringList());
        }
        qunsetenv("MORVELL_OAUTH_GOOGLE_TOKEN_HOST");
        qunsetenv("MORVELL_GMAIL_API_HOST");
    }

    // Each row breaks one thing the start needs; expected is a part of the message the error
    // screen must show.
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
            // A plain file sits where the documents folder should be, and the folder is then asked
            // for beneath it, so it cannot be created.
            QFile blocker(platform.directories->documents);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            platform.directories->documents += QStringLiteral("/inner");
        } else if (kind == QLatin1String("garbage")) {
            QDir().mkpath(platform.directories->documents);
            QFile file(platform.directories->documents + QStringLiteral("/morvell.db"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Over 5,000 bytes that are not a database (18 bytes repeated 300 times is 5,400),
            // kept in original so the end of the test can check that the file was left as it was.
            original = QByteArray("not sqlite at all ").repeated(300);
            file.write(original);
        } else if (kind == QLatin1String("model")) {
            // A folder that does not exist, so the model file cannot be found.
            qputenv("MORVELL_ASSETS_DIR", platform.dir.filePath(QStringLiteral("no-assets")).toUtf8());
        } else {
            // A text under the sync window key; the expected message names this key.
            platform.settings->values.insert(AppState::kSyncWindowDaysKey, QStringLiteral("many"));
        }
        // Runs whatever the outcome, so later tests find the shared assets folder again; for rows
        // that never changed it, it sets the same value again.
        auto restoreAssets = qScopeGuard([this] { qputenv("MORVELL_ASSETS_DIR", assets.path().toUtf8()); });

        QQuickView view;
        QVERIFY(startIn(view));
        // Ready, not Error: a failed start still shows a view that displays the message.
        QCOMPARE(view.status(), QQuickView::Ready);
        auto *message = view.rootObject()->findChild<QObject *>(QStringLiteral("startupErrorMessage"));
        QVERIFY(message);
        const QString shown = message->property("text").toString();
        QVERIFY2(shown.contains(expected), qPrintable(shown));

        // Exactly one line: the fatal prefix, the shown text and a newline, followed by a stack
        // trace whose first frame begins with "#0 ".
        QCOMPARE(log.size(), 1);
        QVERIFY(log[0].startsWith(QStringLiteral("[startup] fatal: ") + shown + QLatin1Char('\n')));
        QVERIFY2(log[0].section(QLatin1Char('\n'), 1).contains(QStringLiteral("#0 ")), qPrintable(log[0]));

        // Only the garbage row fills original; the start must leave that unreadable file exactly
        // as it found it, byte for byte.
        if (!original.isEmpty()) {
            QFile file(platform.directories->documents + QStringLiteral("/morvell.db"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), original);
        }
    }
};

// QTEST_MAIN with QGuiApplication included creates a GUI application, which QQuickView needs.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
