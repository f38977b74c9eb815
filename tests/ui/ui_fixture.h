#pragma once

#include "app_state.h"
#include "support/fake_platform.h"
#include "support/wait.h"

#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTest>

namespace morvell {
// Puts the state's fields where a screen test needs them and announces the change as the state
// would.
class AppStateTestAccess {
public:
    static void setAccount(AppState &s, std::shared_ptr<Account> account)
    {
        s.m_account = std::move(account);
        Q_EMIT s.accountChanged();
    }
    static void setLabels(AppState &s, QList<MailLabel> labels, const QString &selected)
    {
        s.m_labels = std::move(labels);
        s.m_selectedLabelId = selected;
        Q_EMIT s.labelsChanged();
        Q_EMIT s.selectedLabelChanged();
    }
    static void setEmails(AppState &s, QList<EmailMessage> emails)
    {
        s.m_emails = std::move(emails);
        Q_EMIT s.emailsChanged();
    }
    static void setTasks(AppState &s, QList<Task> tasks)
    {
        s.m_tasks = std::move(tasks);
        Q_EMIT s.tasksChanged();
    }
    struct Progress {
        std::optional<int> fetchTotal;
        int fetched = 0;
        int extracted = 0;
        int found = 0;
        bool fetching = false;
        bool extracting = false;
        std::optional<double> tokensPerSecond;
        std::optional<double> secondsPerEmail;
    };
    static void setProgress(AppState &s, const Progress &p)
    {
        s.m_fetchTotal = p.fetchTotal;
        s.m_fetchedCount = p.fetched;
        s.m_extractedCount = p.extracted;
        s.m_tasksFound = p.found;
        s.m_fetching = p.fetching;
        s.m_extracting = p.extracting;
        s.m_tokensPerSecond = p.tokensPerSecond;
        s.m_secondsPerEmail = p.secondsPerEmail;
        Q_EMIT s.progressChanged();
    }
};
} // namespace morvell

namespace morvell::testing {

inline EmailMessage email(const QString &id, const QString &subject, bool extracted = false,
                          const QString &sender = QStringLiteral("Priya Raman <priya@x.com>"))
{
    EmailMessage m;
    m.id = id;
    m.account = QStringLiteral("gmailApi:me@x.com");
    m.sender = sender;
    m.subject = subject;
    m.body = QStringLiteral("Plain body of ") + subject;
    m.date = Timestamp(QDateTime(QDate(2026, 12, 14), QTime(15, 5), Qt::UTC));
    m.extracted = extracted;
    return m;
}

inline Task task(qint64 id, const QString &description, bool done = false, const QString &emailId = {})
{
    Task t;
    t.id = id;
    t.emailId = emailId.isEmpty() ? QStringLiteral("m") + QString::number(id) : emailId;
    t.account = QStringLiteral("gmailApi:me@x.com");
    t.isTask = true;
    t.description = description;
    t.done = done;
    return t;
}

// A real state over a temporary database, shown in an offscreen window through the root view
// the start sequence loads.
struct UiFixture {
    FakePlatform platform;
    std::shared_ptr<FakeExtractor> extractor = std::make_shared<FakeExtractor>();
    std::shared_ptr<AppDb> db;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QQuickView> view;

    explicit UiFixture(QSize size = {1000, 760})
    {
        db = wait(AppDb::openFile(platform.dir.filePath(QStringLiteral("ui.db"))));
        state = std::make_unique<AppState>(db, extractor);
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(size);
        view->setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(state.get())}});
        view->setSource(QUrl(QStringLiteral("qrc:/Morvell/ui/RootView.qml")));
        view->show();
    }
    ~UiFixture()
    {
        // A sync a test started ends before the state goes, so none resumes into a freed state.
        static_cast<void>(QTest::qWaitFor([this] { return !state->busy(); }, 20000));
        view.reset();
        state.reset();
    }

    void connectGmail()
    {
        AppStateTestAccess::setAccount(*state,
                                       std::make_shared<Account>(MailProvider::gmailApi, QStringLiteral("me@x.com")));
    }

    QQuickItem *item(const QString &name) const
    {
        QObject *found = view->rootObject()->findChild<QObject *>(name);
        if (!found) {
            // Popups keep their content under the window's overlay.
            for (QObject *o : view->contentItem()->findChildren<QObject *>(name))
                found = o;
        }
        return qobject_cast<QQuickItem *>(found);
    }
    QObject *object(const QString &name) const
    {
        QObject *found = view->rootObject()->findChild<QObject *>(name);
        return found ? found : view->contentItem()->findChild<QObject *>(name);
    }
    bool shown(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i && i->isVisible() && i->opacity() > 0;
    }
    QString text(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i ? i->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    void click(const QString &name) const
    {
        QQuickItem *i = item(name);
        QVERIFY2(i, qPrintable(name));
        QVERIFY2(i->isVisible(), qPrintable(name));
        const QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    void type(const QString &field, const QString &text) const
    {
        QQuickItem *i = item(field);
        QVERIFY2(i, qPrintable(field));
        i->setProperty("text", text);
    }
    void settle() const { QTest::qWait(250); }
};

// The Material style must be chosen before the first engine exists.
inline void useMaterialStyle()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

} // namespace morvell::testing
