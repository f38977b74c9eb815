// Renders the main screens offscreen into PNG files (MORVELL_SCREENSHOT_DIR) for a person to
// look at: the connect screen, the home screen with tasks in light and dark, a task's detail
// sheet and an e-mail sheet with HTML, in light and dark. Each shot first checks that it shows
// what it is taken for.
#include "theme.h"
#include "ui_fixture.h"

#include <QDir>
#include <QHash>
#include <QQmlEngine>
#include <cmath>

using namespace morvell;
using namespace morvell::testing;

namespace {

// Loads the state every shot but the connect screen starts from: a Gmail API account, five labels
// with INBOX current, five e-mails and three tasks. Later checks count on these sizes: the task
// list shows 3 rows, the inbox 5, and only e1 carries HTML.
void fill(AppState &state)
{
    StateTestAccess::setAccount(state,
                                std::make_shared<Account>(MailProvider::gmailApi, QStringLiteral("alex@morvell.dev")));
    StateTestAccess::setLabels(state,
                               {MailLabel::inbox(),
                                {QStringLiteral("STARRED"), QStringLiteral("Starred")},
                                {QStringLiteral("IMPORTANT"), QStringLiteral("Important")},
                                {QStringLiteral("SENT"), QStringLiteral("Sent")},
                                {QStringLiteral("Label_3"), QStringLiteral("Clients")}},
                               QStringLiteral("INBOX"));
    // The senders take different forms, so the list shows each kind: none given, a name with an
    // address, a lowercase name, a quoted name containing a comma, and a bare address in angle
    // brackets.
    QList<EmailMessage> emails = {
        email(QStringLiteral("e1"), QStringLiteral("Q3 deck for Friday's board meeting"), true),
        email(QStringLiteral("e2"), QStringLiteral("Invoice #4471 is due"), true,
              QStringLiteral("Billing <billing@acme.io>")),
        email(QStringLiteral("e3"), QStringLiteral("Lunch next week?"), true, QStringLiteral("sam <sam@x.com>")),
        email(QStringLiteral("e4"), QStringLiteral("Review the onboarding copy"), false,
              QStringLiteral("\"Lee, Jordan\" <jordan@x.com>")),
        email(QStringLiteral("e5"), QStringLiteral("Newsletter: December"), false, QStringLiteral("<news@x.com>")),
    };
    // A remote image and a link, as real mail would have; taskDetail later opens this message
    // through the deck task's source tile.
    emails[0].html =
        QStringLiteral("<p>Hi Alex,</p><p>Could you send me the <b>Q3 deck</b> by <b>Friday</b>? The board wants the "
                       "revenue slide updated with the October numbers.</p>"
                       "<p><img src=\"https://tracker.example/pixel.gif\" alt=\"\"></p>"
                       "<ul><li>Revenue by region</li><li>Hiring plan</li></ul>"
                       "<p>Thanks,<br>Priya &mdash; <a href=\"https://example.com\">acme.io</a></p>");
    StateTestAccess::setEmails(state, emails);

    // Each task is tied to one e-mail by its last argument; taskDetail finds the deck's card by
    // emailId e1. The deck sets assigner and assignee, which the detail sheet's assignee row
    // needs.
    Task deck = task(3, QStringLiteral("Send the Q3 deck with the updated revenue slide"), false, QStringLiteral("e1"));
    deck.dueDate = QStringLiteral("Friday");
    deck.dueOn = QDate(2026, 12, 18);
    deck.projectName = QStringLiteral("Board meeting");
    deck.assigner = QStringLiteral("Priya Raman");
    deck.assignee = QStringLiteral("Alex");
    Task invoice = task(2, QStringLiteral("Pay invoice #4471"), false, QStringLiteral("e2"));
    invoice.dueDate = QStringLiteral("2026-12-10");
    invoice.dueOn = QDate(2026, 12, 10);
    invoice.assigner = QStringLiteral("Billing");
    // The four-letter text null, not an empty string.
    invoice.projectName = QStringLiteral("null");
    Task lunch = task(1, QStringLiteral("Pick a day for lunch with Sam"), true, QStringLiteral("e3"));
    lunch.assigner = QStringLiteral("sam");
    StateTestAccess::setTasks(state, {deck, invoice, lunch});
}

} // namespace

// Each slot builds its own UiFixture at a fixed window size and sets the Theme singleton's
// brightness. It fills the state where needed and checks that the intended items are shown before
// saving into `out`, which initTestCase creates. The colour helpers turn a grab into numbers that
// the dialog and dark-HTML tests assert on.
class TestScreenshots : public QObject {
    Q_OBJECT

    QDir out;

    // The window as drawn once its transitions have run (the pause is for the picture only).
    void save(UiFixture &ui, const QString &name)
    {
        // A fixed pause rather than a QTRY, as there is no property to poll. A failing QVERIFY
        // here leaves only save, so the test is marked failed but the caller carries on.
        QTest::qWait(400);
        const QImage image = ui.view->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(out.filePath(name)));
    }

    // 0 (black) to 255 (white), over a grid of samples.
    static int meanLightness(const QImage &image)
    {
        // Samples every 8th pixel each way: an 1100 by 720 grab at scale 1 gives 138 by 90
        // samples. The brightness checks compare the result against 128. An empty image gives 0,
        // which reads as dark.
        qint64 sum = 0;
        int samples = 0;
        for (int y = 0; y < image.height(); y += 8)
            for (int x = 0; x < image.width(); x += 8, ++samples)
                sum += image.pixelColor(x, y).lightness();
        return samples ? int(sum / samples) : 0;
    }

    // WCAG contrast ratio of two colours: 1 (none) to 21 (black on white).
    static double contrast(const QColor &a, const QColor &b)
    {
        // Each sRGB channel is linearised (at or below 0.03928 divided by 12.92, above that raised
        // to 2.4) and weighted, green most. White has luminance 1 and black 0, so (1 + 0.05) / (0
        // + 0.05) = 21. Equal colours give 1, and swapping a and b gives the same ratio.
        auto luminance = [](const QColor &c) {
            auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double la = luminance(a);
        const double lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    // The most frequent colour within `area`: a panel's own background.
    static QColor mainColour(const QImage &image, const QRect &area)
    {
        // Counts exact QRgb values, so each antialiased edge shade counts apart and a flat fill
        // wins. A tie keeps whichever colour the hash visits first. An empty area leaves most at
        // 0, which QColor reads as opaque black.
        QHash<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ++counts[image.pixel(x, y)];
        QRgb most = 0;
        int best = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > best)
                std::tie(most, best) = std::make_pair(it.key(), it.value());
        return QColor(most);
    }

    // Within `area`, the text's contrast against its background: the background is the most
    // frequent colour, the text the colour that stands out most from it (a glyph's solid core).
    static double textContrast(const QImage &image, const QRect &area)
    {
        // Starts at 1, the ratio of a colour to itself: an area that is all background scores 1
        // and fails the callers' 4.5 threshold. Taking the maximum means a single pixel far enough
        // from the background is enough to pass.
        const QColor background = mainColour(image, area);
        double best = 1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                best = std::max(best, contrast(QColor(image.pixel(x, y)), background));
        return best;
    }

    // The pixels of an item in a grab of the window.
    static QRect pixelsOf(const QImage &shot, const UiFixture &ui, const QQuickItem *item)
    {
        // The grab is in device pixels while items are in scene units, so the scale is the grab's
        // width over the window's. At ratio 2, an item spanning x 100 to 300 covers pixels 200 to
        // 599. The right and bottom edges step back one pixel so the rect is inclusive. The
        // intersection keeps the per-pixel loops inside the image.
        const qreal scale = shot.width() / qreal(ui.view->width());
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return QRect(QPoint(int(area.left() * scale), int(area.top() * scale)),
                     QPoint(int(area.right() * scale) - 1, int(area.bottom() * scale) - 1)) &
               shot.rect();
    }

    Theme *theme(UiFixture &ui)
    {
        // Theme is a QML singleton: qmlTypeId finds its registration in module Morvell 1.0, and
        // the engine returns the instance the QML uses, so setDark here changes what the window
        // draws.
        return ui.view->engine()->singletonInstance<Theme *>(qmlTypeId("Morvell", 1, 0, "Theme"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        useMaterialStyle();
        // MORVELL_SCREENSHOT_DIR picks the folder; without it the shots go to screenshots under
        // the working directory, created by mkpath if missing.
        out =
            QDir(qEnvironmentVariable("MORVELL_SCREENSHOT_DIR", QDir::currentPath() + QStringLiteral("/screenshots")));
        QVERIFY(out.mkpath(QStringLiteral(".")));
    }

    void connectScreen()
    {
        UiFixture ui({1000, 760});
        theme(ui)->setDark(false);
        auto ping = ui.state->pingModel();
        wait(ping);
        ui.click(QStringLiteral("imapToggle"));
        QTRY_VERIFY(ui.shown(QStringLiteral("imapForm")));
        QVERIFY(ui.shown(QStringLiteral("imapConnectButton")));
        save(ui, QStringLiteral("connect.png"));
    }

    void homeScreen_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void homeScreen()
    {
        QFETCH(bool, dark);
        UiFixture ui({1100, 720});
        theme(ui)->setDark(dark);
        fill(*ui.state);
        // The busy status and progress are set directly, with no real sync running, so the
        // progress strip and the speed pill checked below have something to show.
        ui.state->sync()->setBusy(true, SyncStatus::progress(QStringLiteral("Syncing Inbox\u2026")));
        StateTestAccess::setProgress(*ui.state, {40, 10, 4, 1, true, true, 23.6, std::nullopt});
        QTRY_VERIFY(ui.shown(QStringLiteral("taskList")));
        QTRY_COMPARE(ui.item(QStringLiteral("taskList"))->property("count").toInt(), 3);
        QVERIFY(ui.shown(QStringLiteral("sidebar")));
        QVERIFY(ui.shown(QStringLiteral("progressStrip")));
        QVERIFY(!ui.shown(QStringLiteral("errorBanner")));
        QQuickItem *speed = ui.item(QStringLiteral("tasksRow"))->findChild<QQuickItem *>(QStringLiteral("speedPill"));
        QVERIFY(speed && speed->isVisible());
        // QTRY because colours may still be changing after setDark: it retries until the mean
        // lands on the side of 128 that matches the row, dark below.
        QTRY_COMPARE(meanLightness(ui.view->grabWindow()) < 128, dark);
        save(ui, dark ? QStringLiteral("home-dark.png") : QStringLiteral("home-light.png"));
    }

    void narrowInbox()
    {
        UiFixture ui({460, 760});
        theme(ui)->setDark(false);
        fill(*ui.state);
        // A failed, idle status built from a thrown Failure; the banner is expected to show its
        // message unchanged.
        ui.state->sync()->setBusy(false, SyncStatus::error(std::make_exception_ptr(
                                             Failure(QStringLiteral("IMAP login failed: [AUTHENTICATIONFAILED]")))));
        ui.click(QStringLiteral("inboxDestination"));
        QTRY_VERIFY(ui.shown(QStringLiteral("emailList")));
        QTRY_COMPARE(ui.item(QStringLiteral("emailList"))->property("count").toInt(), 5);
        // Below 720 pixels the labels live in the drawer, and the banner shows the bare failure.
        QVERIFY(!ui.shown(QStringLiteral("sidebar")));
        QVERIFY(ui.shown(QStringLiteral("menuButton")));
        QVERIFY(ui.shown(QStringLiteral("errorBanner")));
        QCOMPARE(ui.text(QStringLiteral("bannerText")), QStringLiteral("IMAP login failed: [AUTHENTICATIONFAILED]"));
        save(ui, QStringLiteral("inbox-narrow.png"));
    }

    void taskDetail()
    {
        UiFixture ui({1000, 760});
        theme(ui)->setDark(false);
        fill(*ui.state);
        QTRY_VERIFY(ui.shown(QStringLiteral("taskList")));
        QQuickItem *list = ui.item(QStringLiteral("taskList"));
        QTRY_VERIFY(list->property("count").toInt() == 3);
        QQuickItem *first = nullptr;
        // The card is matched by emailId among the list view's content children rather than by
        // position; e1's card is the deck task, whose e-mail carries HTML.
        const auto *content = list->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *card : content->childItems())
            if (card->property("emailId").toString() == QLatin1String("e1"))
                first = card;
        QVERIFY(first);
        // Clicks at the card's horizontal centre, 20 units below its top, so the press lands
        // inside the card.
        const QPointF at = first->mapToScene(QPointF(first->width() / 2, 20));
        QTest::mouseClick(ui.view.get(), Qt::LeftButton, {}, at.toPoint());
        QObject *sheet = ui.object(QStringLiteral("taskDetail"));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QVERIFY(ui.shown(QStringLiteral("sourceTile")));
        QVERIFY(ui.shown(QStringLiteral("rowAssignee")));
        save(ui, QStringLiteral("task-detail.png"));

        // The source tile closes the detail and opens the e-mail.
        ui.click(QStringLiteral("sourceTile"));
        QObject *mail = ui.object(QStringLiteral("emailSheet"));
        QTRY_VERIFY(mail->property("opened").toBool());
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QCOMPARE(ui.text(QStringLiteral("sheetSubject")), QStringLiteral("Q3 deck for Friday's board meeting"));
        QTRY_VERIFY(!ui.text(QStringLiteral("htmlBody")).isEmpty()); // cleaned off the window's thread
        save(ui, QStringLiteral("email-sheet.png"));
    }

    // Every dialog takes the window's brightness, its texts stay readable on it, and its
    // emphasised button has the app's accent, never the style's default pink.
    void dialogsFollowTheTheme_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("dark");
        // Three dialogs in each brightness, six rows in all. A row with no opener is opened by
        // calling the dialog's open directly, and a row with an empty button skips the accent
        // check.
        for (const bool dark : {false, true}) {
            const char *brightness = dark ? "dark" : "light";
            QTest::addRow("settings, %s", brightness)
                << "settingsDialog"
                << "syncWindowAction" << QStringList{"chip30", "chip90", "poll0", "poll60"} << QString() << dark;
            QTest::addRow("disconnect, %s", brightness)
                << "disconnectDialog"
                << "disconnectAction" << QStringList{"disconnectMessage"} << "confirmDisconnect" << dark;
            QTest::addRow("setup help, %s", brightness)
                << "configHelp" << QString() << QStringList{"configHelpText"} << "gotIt" << dark;
        }
    }
    void dialogsFollowTheTheme()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, opener);
        QFETCH(QStringList, texts);
        QFETCH(QString, button);
        QFETCH(bool, dark);
        UiFixture ui({1000, 760});
        theme(ui)->setDark(dark);
        if (opener.isEmpty()) {
            // The help the connect screen shows for a provider the build has no client for.
            QObject *help = ui.object(dialog);
            QVERIFY(help);
            help->setProperty("providerName", QStringLiteral("Gmail"));
            help->setProperty("defineName", QStringLiteral("GMAIL_CLIENT_ID"));
            QVERIFY(QMetaObject::invokeMethod(help, "open"));
        } else {
            fill(*ui.state);
            QTRY_VERIFY(ui.shown(opener));
            ui.click(opener);
        }
        QObject *popup = ui.object(dialog);
        QVERIFY(popup);
        QTRY_VERIFY(popup->property("opened").toBool());
        // Waits for the fade-in to end; while opacity is below 1, the panel's pixels would be
        // blended with the window behind it.
        QTRY_COMPARE(popup->property("opacity").toDouble(), 1.0);
        save(ui,
             QStringLiteral("dialog-%1-%2.png").arg(dialog, dark ? QStringLiteral("dark") : QStringLiteral("light")));
        const QImage shot = ui.view->grabWindow();

        // The popup's background item is its panel. Its most frequent colour must have lightness
        // under 100 when dark or over 200 when light, so a mid-grey fails either way.
        auto *panel = popup->property("background").value<QQuickItem *>();
        QVERIFY(panel);
        const QColor background = mainColour(shot, pixelsOf(shot, ui, panel));
        QVERIFY2(dark ? background.lightness() < 100 : background.lightness() > 200, qPrintable(background.name()));
        for (const QString &name : texts) {
            QQuickItem *text = ui.item(name);
            QVERIFY2(text, qPrintable(name));
            // Each text item's box is measured against its own most frequent colour, which for a
            // text is the panel showing between the glyphs.
            const double ratio = textContrast(shot, pixelsOf(shot, ui, text));
            QVERIFY2(ratio >= 4.5, qPrintable(name + QStringLiteral(": contrast %1:1").arg(ratio)));
        }
        if (!button.isEmpty()) {
            auto *face = ui.item(button)->property("background").value<QQuickItem *>();
            const QColor accent = mainColour(shot, pixelsOf(shot, ui, face));
            // The hue gap wraps around the wheel: hues 350 and 5 differ by 345 directly but by 15
            // the other way, which passes the under-20 check. hslHue gives -1 for a grey, so a
            // grey accent against a coloured primary fails.
            const int hueGap = std::abs(accent.hslHue() - theme(ui)->primary().hslHue());
            QVERIFY2(std::min(hueGap, 360 - hueGap) < 20,
                     qPrintable(accent.name() + QStringLiteral(" is not ") + theme(ui)->primary().name()));
        }
    }

    // HTML that sets its own dark text stays readable on the dark theme's sheet.
    void darkTextHtmlInTheDarkTheme()
    {
        UiFixture ui({1000, 760});
        theme(ui)->setDark(true);
        fill(*ui.state);
        // Near-black text colours are set in three ways: a div style, a font tag and a paragraph
        // style.
        EmailMessage dark = email(QStringLiteral("d1"), QStringLiteral("Dark text"), true);
        dark.html = QStringLiteral("<div style=\"color:#222222\"><p>Please <font color=\"#000000\">sign the "
                                   "contract</font> and send it back by Thursday.</p>"
                                   "<p style=\"color:#333333\">Kind regards, Morgan</p></div>");
        StateTestAccess::setEmails(*ui.state, {dark});
        QObject *sheet = ui.object(QStringLiteral("emailSheet"));
        QVERIFY(QMetaObject::invokeMethod(sheet, "show", Q_ARG(QString, dark.id)));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QQuickItem *body = ui.item(QStringLiteral("htmlBody"));
        QTRY_VERIFY(body->isVisible() && body->height() > 20);
        QTRY_COMPARE(sheet->property("opacity").toDouble(), 1.0);
        const QImage shot = ui.view->grabWindow();
        // The body and the sheet's own title, each against its background.
        for (QQuickItem *text : {body, ui.item(QStringLiteral("sheetSubject"))}) {
            const QRect pixels = pixelsOf(shot, ui, text);
            QVERIFY(!pixels.isEmpty());
            const double ratio = textContrast(shot, pixels);
            QVERIFY2(ratio >= 4.5, qPrintable(text->objectName() + QStringLiteral(": contrast %1:1").arg(ratio)));
        }
        save(ui, QStringLiteral("email-sheet-dark.png"));
        // The rest of the window keeps the dark theme.
        QVERIFY(meanLightness(shot) < 128);
    }
};

QTEST_MAIN(TestScreenshots)
#include "test_screenshots.moc"
