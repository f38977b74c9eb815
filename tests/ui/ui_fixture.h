#pragma once

#include "state/app_state.h"
#include "support/fake_platform.h"
#include "support/state_test_access.h"
#include "support/wait.h"

#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTest>
#include <algorithm>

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
        // Work a test started ends before the state goes, so none resumes into a freed state. (Not
        // `busy`: tests set it by hand to show a sync's screens, with nothing running.)
        static_cast<void>(QTest::qWaitFor([this] { return atRest(); }, 20000));
        view.reset();
        state.reset();
    }

    void connectGmail()
    {
        StateTestAccess::setAccount(*state,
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
        // A Repeater's items are children in the scene only, not QObject children.
        return found ? qobject_cast<QQuickItem *>(found) : sceneItem(view->contentItem(), name);
    }
    static QQuickItem *sceneItem(QQuickItem *under, const QString &name)
    {
        for (QQuickItem *child : under->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = sceneItem(child, name))
                return found;
        }
        return nullptr;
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
    // Scrolls the views around `i` until it is in sight, as a user would before clicking it.
    static void bringIntoView(QQuickItem *i)
    {
        for (QQuickItem *p = i->parentItem(); p; p = p->parentItem()) {
            auto *content = p->inherits("QQuickFlickable") ? p->property("contentItem").value<QQuickItem *>() : nullptr;
            if (!content)
                continue;
            const qreal at = i->mapToItem(content, QPointF(0, 0)).y();
            const qreal top = p->property("contentY").toReal();
            if (at >= top && at + i->height() <= top + p->height())
                continue;
            const qreal last = std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
            p->setProperty("contentY", std::clamp<qreal>(at + i->height() / 2 - p->height() / 2, 0, last));
        }
    }
    void click(const QString &name) const
    {
        QQuickItem *i = item(name);
        QVERIFY2(i, qPrintable(name));
        QVERIFY2(i->isVisible(), qPrintable(name));
        bringIntoView(i);
        const QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    void type(const QString &field, const QString &text) const
    {
        QQuickItem *i = item(field);
        QVERIFY2(i, qPrintable(field));
        i->setProperty("text", text);
    }
    // Waits until every operation the screens launched has ended, so that a check that nothing
    // happened comes after anything that did. (The views call the state directly, never later.)
    void settle() const
    {
        QVERIFY2(QTest::qWaitFor([this] { return atRest(); }, 20000), "a launched operation is still running");
    }
    // Nothing launched, syncing or extracting is running.
    bool atRest() const
    {
        return state->runningLaunched() == 0 && !state->sync()->hasInFlightSync() &&
               !state->extraction()->workerRunning();
    }
};

// The Material style must be chosen before the first engine exists.
inline void useMaterialStyle()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

} // namespace morvell::testing
