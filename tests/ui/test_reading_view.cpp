// Reading mail in the window: the reading pane beside the list on a wide window (the sheet on a
// narrow one), and an e-mail opened in its provider's webmail.
#include "ui_fixture.h"

using namespace morvell;
using namespace morvell::testing;

class TestReadingView : public QObject {
    Q_OBJECT

    static QQuickItem *row(const UiFixture &ui, int index)
    {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(ui.item(QStringLiteral("emailList")), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item),
                                  Q_ARG(int, index));
        return item;
    }

    static void clickRow(const UiFixture &ui, int index)
    {
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = row(ui, index)) != nullptr);
        const QPointF centre = card->mapToScene(QPointF(card->width() / 2, 20));
        QTest::mouseClick(ui.view.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // The subject the reading pane shows, or why there is none.
    static QString paneSubject(const UiFixture &ui)
    {
        QQuickItem *pane = ui.item(QStringLiteral("readingPane"));
        if (!pane || !pane->isVisible())
            return QStringLiteral("<no pane>");
        auto *subject = pane->findChild<QQuickItem *>(QStringLiteral("sheetSubject"));
        return subject ? subject->property("text").toString() : QStringLiteral("<no subject>");
    }

private Q_SLOTS:
    void initTestCase() { useMaterialStyle(); }

    // Wide, the list's current row shows in the pane as the keyboard or the pointer moves it, and
    // no sheet opens; Escape in the pane gives the keyboard back to the list. Narrow, there is no
    // pane and a row opens in the sheet.
    void readingPaneFollowsTheList_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("pane");
        QTest::newRow("narrow window: sheet") << 1000 << false;
        QTest::newRow("wide window: pane") << 1280 << true;
    }
    void readingPaneFollowsTheList()
    {
        QFETCH(int, width);
        QFETCH(bool, pane);
        UiFixture ui(QSize(width, 760));
        ui.connectGmail();
        QList<EmailMessage> mail;
        for (int i = 0; i < 4; ++i)
            mail << email(QStringLiteral("m%1").arg(i), QStringLiteral("Subject %1").arg(i));
        StateTestAccess::setEmails(*ui.state, mail);
        ui.click(QStringLiteral("inboxDestination"));
        QQuickItem *list = ui.item(QStringLiteral("emailList"));
        QTRY_VERIFY(list->isVisible() && list->property("count").toInt() == 4);
        QObject *sheet = ui.object(QStringLiteral("emailSheet"));

        if (!pane) {
            QCOMPARE(paneSubject(ui), QStringLiteral("<no pane>"));
            clickRow(ui, 1);
            QTRY_VERIFY(sheet->property("opened").toBool());
            return;
        }
        QTRY_COMPARE(paneSubject(ui), QStringLiteral("Subject 0"));
        list->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(ui.view.get(), Qt::Key_Down);
        QTest::keyClick(ui.view.get(), Qt::Key_Down);
        QTRY_COMPARE(paneSubject(ui), QStringLiteral("Subject 2"));
        QTest::keyClick(ui.view.get(), Qt::Key_Return);
        clickRow(ui, 3);
        QTRY_COMPARE(paneSubject(ui), QStringLiteral("Subject 3"));
        QVERIFY(list->hasActiveFocus());
        QTest::qWait(200);
        QVERIFY(!sheet->property("visible").toBool());

        // Tab goes on into the pane; Escape there comes back to the same row.
        QTest::keyClick(ui.view.get(), Qt::Key_Tab);
        QTRY_VERIFY(ui.item(QStringLiteral("readingPane"))->hasActiveFocus());
        QTest::keyClick(ui.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(list->hasActiveFocus());
        QCOMPARE(list->property("currentIndex").toInt(), 3);
        QCOMPARE(paneSubject(ui), QStringLiteral("Subject 3"));
    }

    // "Open in Gmail" / "Open in Outlook" opens the message in the provider's webmail through the
    // desktop, built from its id: the id URL-encoded, https to the provider's own host only. Mail
    // read over IMAP has no such address, and no button.
    void opensTheEmailInItsWebmail_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("button"); // empty: none shown
        QTest::addColumn<QString>("url");
        QTest::newRow("Gmail") << int(MailProvider::gmailApi) << "me@x.com"
                               << "18c2f9a0b1d4e5f6"
                               << "Open in Gmail"
                               << "https://mail.google.com/mail/u/?authuser=me%40x.com#all/18c2f9a0b1d4e5f6";
        QTest::newRow("Gmail, an id that tries to leave")
            << int(MailProvider::gmailApi) << "me@x.com"
            << "a/../@evil.example/#x y"
            << "Open in Gmail"
            << "https://mail.google.com/mail/u/?authuser=me%40x.com#all/a%2F..%2F%40evil.example%2F%23x%20y";
        QTest::newRow("Outlook, work account") << int(MailProvider::outlook) << "me@contoso.com"
                                               << "AAMkAD/x+y=="
                                               << "Open in Outlook"
                                               << "https://outlook.office.com/mail/deeplink/read/AAMkAD%2Fx%2By%3D%3D";
        QTest::newRow("Outlook, personal account") << int(MailProvider::outlook) << "me@hotmail.co.uk"
                                                   << "AQMk="
                                                   << "Open in Outlook"
                                                   << "https://outlook.live.com/mail/deeplink/read/AQMk%3D";
        QTest::newRow("Gmail over IMAP") << int(MailProvider::gmail) << "me@x.com"
                                         << "INBOX:42"
                                         << ""
                                         << "";
    }
    void opensTheEmailInItsWebmail()
    {
        QFETCH(int, provider);
        QFETCH(QString, address);
        QFETCH(QString, key);
        QFETCH(QString, button);
        QFETCH(QString, url);
        UiFixture ui;
        StateTestAccess::setAccount(*ui.state, std::make_shared<Account>(MailProvider(provider), address));
        EmailMessage m = email(address + u':' + key, QStringLiteral("Quarterly numbers"));
        StateTestAccess::setEmails(*ui.state, {m});
        ui.click(QStringLiteral("inboxDestination"));
        QTRY_VERIFY(ui.shown(QStringLiteral("emailList")));
        clickRow(ui, 0);
        QObject *sheet = ui.object(QStringLiteral("emailSheet"));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QTRY_COMPARE(ui.text(QStringLiteral("sheetSubject")), QStringLiteral("Quarterly numbers"));
        if (button.isEmpty()) {
            QVERIFY(!ui.shown(QStringLiteral("openWebmail")));
            return;
        }
        QCOMPARE(ui.text(QStringLiteral("openWebmail")), button);
        ui.click(QStringLiteral("openWebmail"));
        QTRY_COMPARE(ui.platform.urlOpener->opened.size(), 1);
        QCOMPARE(ui.platform.urlOpener->opened.first().toString(QUrl::FullyEncoded), url);
    }
};

QTEST_MAIN(TestReadingView)
#include "test_reading_view.moc"
