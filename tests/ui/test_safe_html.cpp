// E-mail HTML is shown without asking the network for anything: no remote images, style sheets
// or backgrounds reach a server; a tapped web or mail link opens in the browser, any other
// nothing; a page that would take long to lay out is tamed or shown as text.
#include "closed_network.h"
#include "safe_html.h"
#include "ui_fixture.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>

using namespace morvell;
using namespace morvell::testing;

namespace {

// Counts the connections a page's resources would open.
struct Tracker {
    QTcpServer server;
    int connections = 0;
    Tracker()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                socket->close();
                socket->deleteLater();
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server.serverPort()).arg(path);
    }
    QString trackingHtml() const
    {
        return QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1\"></head>"
                              "<body background=\"%2\"><p>Hello <b>Priya</b>,</p>"
                              "<p><img src=\"%3\" width=\"1\" height=\"1\" alt=\"\"></p>"
                              "<p style=\"background-image: url(%4)\">The deck is attached.</p>"
                              "<table background=\"%5\"><tr><td background=\"%6\">cell</td></tr></table>"
                              "<script>document.write('script ran')</script>"
                              "<p><a href=\"https://example.com/track\">Open the deck</a> "
                              "<a href=\"#top\">top</a> <a href=\"file:///etc/passwd\">file</a> "
                              "<a href=\"mailto:priya@example.com\">mail</a></p></body></html>")
            .arg(url(QStringLiteral("s.css")), url(QStringLiteral("body.png")), url(QStringLiteral("pixel.png")),
                 url(QStringLiteral("p.png")), url(QStringLiteral("table.png")), url(QStringLiteral("cell.png")));
    }
};

QQuickItem *richText(QQuickView &view, const QString &html)
{
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nText { width: 400; textFormat: Text.RichText; wrapMode: Text.Wrap }", {});
    auto *item = qobject_cast<QQuickItem *>(component.create());
    item->setProperty("text", html);
    // Owned by the window's content, so it goes before the engine does.
    item->setParent(view.contentItem());
    item->setParentItem(view.contentItem());
    return item;
}

// Renders the page in an open engine, which fetches (the proof that a fetch would be seen), and
// waits until it has: by then a page shown earlier had its chance to ask `tracker` for anything.
void expectNoFetchBesideAnOpenEngine(const Tracker &tracker)
{
    Tracker openTracker;
    QQuickView open;
    open.resize(500, 400);
    open.show();
    richText(open, openTracker.trackingHtml());
    QTRY_VERIFY_WITH_TIMEOUT(openTracker.connections > 0, 5000);
    QCOMPARE(tracker.connections, 0);
}

} // namespace

class TestSafeHtml : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useMaterialStyle(); }

    void safeFormKeepsTextAndDropsReferences()
    {
        Tracker tracker;
        const QString safe = safeHtml(tracker.trackingHtml());
        QVERIFY(!safe.contains(QStringLiteral("127.0.0.1")));
        QVERIFY(!safe.contains(QStringLiteral("<img")));
        QVERIFY(!safe.contains(QStringLiteral("script ran")));
        for (const char *kept :
             {"Hello", "Priya", "The deck is attached.", "cell", "Open the deck", "https://example.com/track"})
            QVERIFY2(safe.contains(QLatin1String(kept)), kept);
    }

    void closedEngineFetchesNothing()
    {
        Tracker tracker;
        QQuickView view;
        closeEngineNetwork(*view.engine());
        view.resize(500, 400);
        view.show();
        richText(view, tracker.trackingHtml());
        QVERIFY(!view.grabWindow().isNull());
        expectNoFetchBesideAnOpenEngine(tracker);
    }

    void emailSheetFetchesNothingAndOpensOnlyWebAndMailLinks()
    {
        Tracker tracker;
        UiFixture ui;
        ui.connectGmail();
        EmailMessage message = email(QStringLiteral("h1"), QStringLiteral("Deck for Friday"));
        message.html = tracker.trackingHtml();
        StateTestAccess::setEmails(*ui.state, {message});
        QTRY_VERIFY(ui.object(QStringLiteral("emailSheet")));
        QObject *sheet = ui.object(QStringLiteral("emailSheet"));
        QMetaObject::invokeMethod(sheet, "show", Q_ARG(QString, message.id));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QQuickItem *body = ui.item(QStringLiteral("htmlBody"));
        QVERIFY(body->isVisible());
        QVERIFY(!ui.shown(QStringLiteral("plainBody")));
        // Cleaned off the window's thread, so it comes a moment later.
        QTRY_VERIFY(body->property("text").toString().contains(QStringLiteral("The deck is attached.")));
        QVERIFY(!ui.view->grabWindow().isNull());
        expectNoFetchBesideAnOpenEngine(tracker);
        if (QTest::currentTestFailed())
            return;

        // Tap each link: the sheet stays open, and only the web and mail links are opened.
        for (const QString &href : {QStringLiteral("https://example.com/track"), QStringLiteral("#top"),
                                    QStringLiteral("file:///etc/passwd"), QStringLiteral("mailto:priya@example.com")}) {
            QPointF at;
            for (int y = 0; y < int(body->height()) && at.isNull(); y += 2)
                for (int x = 0; x < int(body->width()) && at.isNull(); x += 4) {
                    QString link;
                    QMetaObject::invokeMethod(body, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x),
                                              Q_ARG(qreal, y));
                    if (link == href)
                        at = QPointF(x, y);
                }
            QVERIFY2(!at.isNull(), qPrintable(href));
            // A tap is handled as it is delivered; a close or an opened URL would show at once.
            QTest::mouseClick(ui.view.get(), Qt::LeftButton, {}, body->mapToScene(at).toPoint());
            QCoreApplication::processEvents();
            QVERIFY(sheet->property("opened").toBool());
        }
        QCOMPARE(ui.platform.urlOpener->opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/track")),
                                                             QUrl(QStringLiteral("mailto:priya@example.com"))}));
        QCOMPARE(tracker.connections, 0);
    }

    // Nested tables lay out in time exponential in their depth: past a few levels their cells'
    // content is kept without the tables, and such a page then shows at once.
    void deepTablesAreFlattened()
    {
        QString html;
        for (int i = 0; i < 30; ++i)
            html += QStringLiteral("<table><tr><td>level %1 ").arg(i);
        html += QStringLiteral("<b>the core</b>");
        for (int i = 0; i < 30; ++i)
            html += QStringLiteral("</td></tr></table>");
        const QString safe = safeHtml(html);
        int depth = 0, deepest = 0;
        for (qsizetype at = 0; (at = safe.indexOf(QLatin1Char('<'), at)) >= 0; ++at) {
            if (QStringView(safe).mid(at).startsWith(QLatin1String("<table")))
                deepest = std::max(deepest, ++depth);
            else if (QStringView(safe).mid(at).startsWith(QLatin1String("</table")))
                --depth;
        }
        QCOMPARE(deepest, 8);
        for (const QString &kept : {QStringLiteral("level 0"), QStringLiteral("level 29"), QStringLiteral("the core")})
            QVERIFY2(safe.contains(kept), qPrintable(kept));

        QQuickView view;
        closeEngineNetwork(*view.engine());
        view.resize(500, 400);
        view.show();
        richText(view, safe);
        QVERIFY(!view.grabWindow().isNull());
    }

    // A page past the cap is not laid out at all: its plain text shows, with a line saying why.
    void oversizedHtmlShowsThePlainBody()
    {
        UiFixture ui;
        ui.connectGmail();
        EmailMessage message = email(QStringLiteral("big"), QStringLiteral("Newsletter"));
        message.html = QStringLiteral("<p>%1</p>").arg(QString(600 * 1024, QLatin1Char('x')));
        StateTestAccess::setEmails(*ui.state, {message});
        QObject *sheet = ui.object(QStringLiteral("emailSheet"));
        QMetaObject::invokeMethod(sheet, "show", Q_ARG(QString, message.id));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QVERIFY(ui.shown(QStringLiteral("plainBody")));
        QVERIFY(ui.shown(QStringLiteral("htmlTooLarge")));
        QVERIFY(!ui.shown(QStringLiteral("htmlBody")));
        QCOMPARE(ui.text(QStringLiteral("plainBody")), message.body);
    }

    // The body's text can be selected with the mouse (to copy a code or an address out), in
    // both forms.
    void sheetTextCanBeSelected_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("shown");
        QTest::newRow("formatted") << QStringLiteral("<p>Reference code ABC-123 for the invoice</p>")
                                   << QStringLiteral("htmlBody");
        QTest::newRow("plain") << QString() << QStringLiteral("plainBody");
    }

    void sheetTextCanBeSelected()
    {
        QFETCH(QString, html);
        QFETCH(QString, shown);
        UiFixture ui;
        ui.connectGmail();
        EmailMessage message = email(QStringLiteral("s1"), QStringLiteral("Codes"));
        message.html = html;
        StateTestAccess::setEmails(*ui.state, {message});
        QObject *sheet = ui.object(QStringLiteral("emailSheet"));
        QMetaObject::invokeMethod(sheet, "show", Q_ARG(QString, message.id));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QTRY_COMPARE(sheet->property("opacity").toDouble(), 1.0);
        QQuickItem *body = ui.item(shown);
        QTRY_VERIFY(body->isVisible() && body->height() > 10 && !body->property("text").toString().isEmpty());
        const QPoint from = body->mapToScene(QPointF(2, 8)).toPoint();
        const QPoint to = body->mapToScene(QPointF(std::min<qreal>(body->width() - 2, 200), 8)).toPoint();
        QTest::mousePress(ui.view.get(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(ui.view.get(), from + (to - from) * step / 10);
        QTest::mouseRelease(ui.view.get(), Qt::LeftButton, {}, to);
        const QString selected = body->property("selectedText").toString();
        QVERIFY2(selected.size() > 3, qPrintable(selected));
        const QString whole = html.isEmpty() ? message.body : QStringLiteral("Reference code ABC-123 for the invoice");
        QVERIFY2(whole.contains(selected.trimmed()), qPrintable(selected));
        QVERIFY(sheet->property("opened").toBool());
    }

    void emptyHtmlShowsThePlainBody()
    {
        UiFixture ui;
        ui.connectGmail();
        EmailMessage message = email(QStringLiteral("p1"), QStringLiteral("Plain"));
        message.html = QStringLiteral("");
        StateTestAccess::setEmails(*ui.state, {message});
        QObject *sheet = ui.object(QStringLiteral("emailSheet"));
        QMetaObject::invokeMethod(sheet, "show", Q_ARG(QString, message.id));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QVERIFY(ui.shown(QStringLiteral("plainBody")));
        QVERIFY(!ui.shown(QStringLiteral("htmlBody")));
        QCOMPARE(ui.text(QStringLiteral("plainBody")), message.body);
        QCOMPARE(ui.text(QStringLiteral("sheetDate")), QStringLiteral("Dec 14, 2026 3:05\u202fPM"));
    }
};

QTEST_MAIN(TestSafeHtml)
#include "test_safe_html.moc"
