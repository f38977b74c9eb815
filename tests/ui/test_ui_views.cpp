// The screens over a real state: which screen shows, what the actions call and what the views
// show for scripted data.
#include "core/errors.h"
#include "core/latch.h"
#include "oauth/oauth_clients.h"
#include "oauth/oauth_config.h"
#include "state/backends.h"
#include "support/calendar.h"
#include "theme.h"
#include "ui_fixture.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QSet>
#include <QSignalSpy>
#include <functional>

using namespace morvell;
using namespace morvell::testing;

namespace {
// A source whose sign-in waits until the test lets it finish; it lists only the inbox.
class SignInSource : public EmailSource {
public:
    // The test keeps its own shared pointers to the latch and the flag, so it can open the latch
    // and read the flag while the session holds this source.
    SignInSource(std::shared_ptr<Account> account, std::shared_ptr<Latch> signedIn, std::shared_ptr<bool> waiting)
        : EmailSource(std::move(account)), m_signedIn(std::move(signedIn)), m_waiting(std::move(waiting))
    {
    }
    // Sets the shared flag before it waits. When the test sees the flag true, a sign-in has
    // started and is held at the latch. The account's address is filled in only after the test
    // finishes the latch.
    QCoro::Task<> connect(bool) override
    {
        *m_waiting = true;
        co_await m_signedIn->wait();
        // This runs only once the latch is finished, so the address comes from a completed
        // sign-in.
        account()->email = QStringLiteral("me@x.com");
    }
    // A single inbox label, so any label list taken from this source has exactly one entry.
    QCoro::Task<QList<MailLabel>> labels() override { co_return QList<MailLabel>{MailLabel::inbox()}; }
    // Yields no messages at all, so a sync through this source finds nothing to extract once
    // sign-in is done.
    QCoro::AsyncGenerator<EmailMessage> fetchRecent(QString, std::optional<int>, std::function<void(int)>,
                                                    StoredMessages) override
    {
        co_return;
    }
    // There is nothing to close, so the task completes at once.
    QCoro::Task<> disconnect() override { co_return; }

private:
    // The test finishes this latch (signedIn->finish()) to let connect return.
    std::shared_ptr<Latch> m_signedIn;
    // Set to true by connect; the test polls it to learn that sign-in is under way.
    std::shared_ptr<bool> m_waiting;
};
// Stores `count` open tasks ("Task 1" oldest) for the fixture's Gmail account and shows them as
// a read of the database would, newest first.
void showStoredTasks(UiFixture &ui, int count)
{
    // Numbered from 1, so "Task 1" is saved first and is the oldest.
    for (int i = 1; i <= count; ++i) {
        Task t = task(i, QStringLiteral("Task %1").arg(i));
        // With the id cleared, the database gives each saved task its own id, so each save adds a
        // row.
        t.id.reset();
        wait(ui.db->saveTask(t));
    }
    // The list is read back from the database for the session's account label instead of being
    // built here, so the rows come in the database's order. For count 3 they read Task 3, Task 2,
    // Task 1, which tickedCardStaysInPlace checks.
    StateTestAccess::setTasks(*ui.state, wait(ui.db->tasks(ui.state->session()->accountLabel())));
}

// The descriptions of the task list's rows, top to bottom, with "+" for a done task.
QStringList shownTasks(UiFixture &ui)
{
    // The tasks tab exposes its model through its "tasks" property. Reading the model rather than
    // the cards gives every row, whether or not a card exists for it at the moment.
    auto *model = ui.item(QStringLiteral("tasksTab"))->property("tasks").value<QAbstractItemModel *>();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex at = model->index(row, 0);
        // Example: an open "Task 2" reads "Task 2", and a done "Task 3" reads "Task 3+".
        rows << at.data(Qt::DisplayRole).toString() +
                    (at.data(TaskListModel::DoneRole).toBool() ? QStringLiteral("+") : QString());
    }
    return rows;
}

// Calls itemAtIndex on the list named taskList. The result stays null while the view holds no item
// for that row, so callers wrap the call in QTRY_VERIFY until the card appears.
QQuickItem *taskCardAt(UiFixture &ui, int row)
{
    QQuickItem *card = nullptr;
    QMetaObject::invokeMethod(ui.item(QStringLiteral("taskList")), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, card),
                              Q_ARG(int, row));
    return card;
}

// The default point (-1, -1) means no point was given: any negative x picks the item's centre.
// Otherwise at is in the item's own coordinates, so (width / 2, 20) clicks 20 pixels below the
// item's top edge, halfway across.
void clickAt(UiFixture &ui, QQuickItem *item, QPointF at = {-1, -1})
{
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    // The point is mapped to scene coordinates because QTest clicks at window positions, not item
    // positions.
    QTest::mouseClick(ui.view.get(), Qt::LeftButton, {}, item->mapToScene(at).toPoint());
}

// Fetches the Theme singleton that the view's QML engine holds for the Morvell 1.0 module. It is
// the same instance the screens read their colours from, so setDark and the colour getters act on
// what is drawn.
Theme *themeOf(UiFixture &ui)
{
    return ui.view->engine()->singletonInstance<Theme *>(qmlTypeId("Morvell", 1, 0, "Theme"));
}

// A Gmail account with 80 e-mails, on the Inbox tab; its list, whose rows may still be coming.
QQuickItem *showLongInbox(UiFixture &ui)
{
    // connectGmail runs first so the home screen exists. The 80 messages are then set straight on
    // the state, with no source involved.
    ui.connectGmail();
    QList<EmailMessage> mail;
    // Eighty rows. The callers scroll to row 40 and to a content offset of 2000, which needs a
    // list longer than the view.
    for (int i = 0; i < 80; ++i)
        mail << email(QStringLiteral("m%1").arg(i), QStringLiteral("Subject %1").arg(i));
    StateTestAccess::setEmails(*ui.state, mail);
    ui.click(QStringLiteral("inboxDestination"));
    // Returned as soon as the tab is clicked. Callers poll until the list is visible and holds all
    // 80 rows.
    return ui.item(QStringLiteral("emailList"));
}
} // namespace

class TestUiViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useMaterialStyle();
        // A connect attempt in these tests must fail fast instead of reaching a real server.
        qputenv("MORVELL_IMAP_GMAIL_HOST", "127.0.0.1");
        qputenv("MORVELL_IMAP_GMAIL_PORT", "1");
        qputenv("MORVELL_IMAP_ZOHO_HOST", "127.0.0.1");
        qputenv("MORVELL_IMAP_ZOHO_PORT", "1");
    }

    // Covers the round trip: the connect screen first, home after connectGmail, and the connect
    // screen again once the account is taken away.
    void accountSwitchesScreens()
    {
        UiFixture ui;
        QVERIFY(ui.shown(QStringLiteral("gmailButton")));
        // The connect screen's window title is "morvell". startupErrorKeepsTheTitle expects the
        // same title from the error root.
        QCOMPARE(ui.view->title(), QStringLiteral("morvell"));
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        // "Gone" means ui.item finds no item by that name. QTRY is used because the connect screen
        // may not leave in the same event pass.
        QTRY_VERIFY(!ui.item(QStringLiteral("gmailButton")));
        // With no sync finished and no offline mark, the account line holds the address alone.
        // accountLineSaysOffline covers the suffixes.
        QCOMPARE(ui.text(QStringLiteral("accountLine")), QStringLiteral("me@x.com"));
        // The account is cleared through the test hook, not the disconnect dialog;
        // disconnectAsksFirst covers the dialog path.
        StateTestAccess::setAccount(*ui.state, nullptr);
        QTRY_VERIFY(ui.shown(QStringLiteral("gmailButton")));
    }

    // The start-up error root names the window as the normal one does.
    void startupErrorKeepsTheTitle()
    {
        // A bare QQuickView instead of UiFixture: the start-up error view is loaded as its own
        // root, and no state is given to it.
        QQuickView view;
        // Initial properties must be set before setSource, so the root is created with its message
        // already in place.
        view.setInitialProperties({{QStringLiteral("message"), QStringLiteral("database is locked")}});
        view.setSource(QUrl(QStringLiteral("qrc:/Morvell/ui/StartupErrorView.qml")));
        // Ready means the QML loaded and the root object was made. Any load error stops the test
        // here, before the title is read.
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        // Polled because the title may be applied only after the window is shown.
        QTRY_COMPARE(view.title(), QStringLiteral("morvell"));
        auto *message = view.rootObject()->findChild<QObject *>(QStringLiteral("startupErrorMessage"));
        QCOMPARE(message->property("text").toString(), QStringLiteral("database is locked"));
    }

    // A server's words on the status line are shown as written, never read as markup.
    void connectStatusShowsServerTextAsWritten()
    {
        UiFixture ui;
        // setBusy(false, error) leaves the sync idle with an error status, and that status is what
        // puts connectStatus on the connect screen. The status text holds bold tags and two line
        // breaks.
        ui.state->sync()->setBusy(false, SyncStatus::error(QStringLiteral("NO <b>x</b><br><br>y")));
        QTRY_VERIFY(ui.shown(QStringLiteral("connectStatus")));
        QQuickItem *status = ui.item(QStringLiteral("connectStatus"));
        // As markup, the breaks would make three lines.
        QCOMPARE(status->property("lineCount").toInt(), 1);
        // The tags come through untouched, after the "Error: " prefix the view puts before error
        // statuses.
        QCOMPARE(status->property("text").toString(), QStringLiteral("Error: NO <b>x</b><br><br>y"));
    }

    // On the connect screen an error line looks like one in either theme; a summary does not.
    void connectStatusLooksLikeItsKind_data()
    {
        // Four rows: an error and a done summary, each in the light and the dark theme.
        QTest::addColumn<SyncStatus>("status");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("failed");
        for (const bool dark : {false, true}) {
            QTest::addRow("error, %s", dark ? "dark" : "light")
                << SyncStatus::error(QStringLiteral("IMAP login failed")) << dark << true;
            QTest::addRow("summary, %s", dark ? "dark" : "light")
                << SyncStatus::done(QStringLiteral("3 tasks from 5 emails.")) << dark << false;
        }
    }
    void connectStatusLooksLikeItsKind()
    {
        QFETCH(SyncStatus, status);
        QFETCH(bool, dark);
        QFETCH(bool, failed);
        UiFixture ui;
        // The theme is switched before the status is set, so the colour compared below is the one
        // picked under that theme.
        themeOf(ui)->setDark(dark);
        ui.state->sync()->setBusy(false, status);
        QTRY_VERIFY(ui.shown(QStringLiteral("connectStatus")));
        // The icon shows for the error row only.
        QCOMPARE(ui.shown(QStringLiteral("connectStatusIcon")), failed);
        const QColor colour = ui.item(QStringLiteral("connectStatus"))->property("color").value<QColor>();
        // Compared as rgba, so the check is on the exact colour value: error() for a failure and
        // onSurfaceVariant() for a summary, both read from the theme after the switch.
        QCOMPARE(colour.rgba(), (failed ? themeOf(ui)->error() : themeOf(ui)->onSurfaceVariant()).rgba());
    }

    // A form that cannot connect says why, and nothing starts.
    void imapFormSaysWhatIsMissing_data()
    {
        // Each row gives the typed address and password, the expected message, and which of the
        // two fields is marked invalid.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("addressMarked");
        // When addressMarked is true, the address field must be invalid and the password field
        // not; the test checks the password field against the opposite. So exactly one field is
        // marked in every row, and with both fields empty only the address is.
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "Enter your email address and app password." << true;
        QTest::newRow("address of spaces") << "   "
                                           << "abcd efgh"
                                           << "Enter your email address." << true;
        QTest::newRow("password of spaces") << "me@x.com"
                                            << "    "
                                            << "Enter the app password." << false;
        // "me@", "me.x.com" and "me @x.com" all count as an incomplete address, not a missing one,
        // so all three get the same message.
        QTest::newRow("no domain") << "me@"
                                   << "abcd"
                                   << "Enter the whole email address, like name@example.com." << true;
        QTest::newRow("no at sign") << "me.x.com"
                                    << "abcd"
                                    << "Enter the whole email address, like name@example.com." << true;
        QTest::newRow("inner space") << "me @x.com"
                                     << "abcd"
                                     << "Enter the whole email address, like name@example.com." << true;
    }
    void imapFormSaysWhatIsMissing()
    {
        QFETCH(QString, address);
        QFETCH(QString, password);
        QFETCH(QString, problem);
        QFETCH(bool, addressMarked);
        UiFixture ui;
        // The IMAP form is folded at start (see foldingKeepsTheForm), so it is unfolded before
        // anything is typed.
        ui.click(QStringLiteral("imapToggle"));
        QTRY_VERIFY(ui.shown(QStringLiteral("imapConnectButton")));
        // No message shows before the first connect attempt.
        QVERIFY(!ui.shown(QStringLiteral("imapProblemRow")));
        ui.type(QStringLiteral("emailField"), address);
        ui.type(QStringLiteral("passwordField"), password);
        // The spy is made before the click, so any status change the click caused would be
        // counted.
        QSignalSpy status(ui.state->sync(), &SyncController::statusChanged);
        ui.click(QStringLiteral("imapConnectButton"));
        // After settle, three checks show the click changed nothing: no account, no status and no
        // statusChanged signal.
        ui.settle();
        QVERIFY(!ui.state->session()->hasAccount());
        QVERIFY(!ui.state->sync()->hasStatus());
        QCOMPARE(status.size(), 0);
        QTRY_VERIFY(ui.shown(QStringLiteral("imapProblemRow")));
        QCOMPARE(ui.text(QStringLiteral("imapProblem")), problem);
        // One field carries the invalid mark: the address field when addressMarked is true, the
        // password field otherwise.
        QCOMPARE(ui.item(QStringLiteral("emailField"))->property("invalid").toBool(), addressMarked);
        QCOMPARE(ui.item(QStringLiteral("passwordField"))->property("invalid").toBool(), !addressMarked);
        // Typing again takes the message away.
        ui.type(QStringLiteral("emailField"), address + QStringLiteral("x"));
        QTRY_VERIFY(!ui.shown(QStringLiteral("imapProblemRow")));
        // The address field loses its invalid mark together with the message.
        QVERIFY(!ui.item(QStringLiteral("emailField"))->property("invalid").toBool());
    }

    void imapFormHandsOverTheTrimmedAccount()
    {
        UiFixture ui;
        ui.click(QStringLiteral("imapToggle"));
        QTRY_VERIFY(ui.shown(QStringLiteral("imapConnectButton")));
        // The zoho segment is chosen before typing, and the account's provider comes from it.
        ui.click(QStringLiteral("segment_zoho"));
        // Both fields are padded at the ends only. The inner space of the password survives: "
        // abcd efgh  " is handed over as "abcd efgh".
        ui.type(QStringLiteral("emailField"), QStringLiteral("  me@zoho.com "));
        ui.type(QStringLiteral("passwordField"), QStringLiteral(" abcd efgh  "));
        ui.click(QStringLiteral("imapConnectButton"));
        // Polled because the account is handed over after the click is processed.
        QTRY_VERIFY(ui.state->session()->hasAccount());
        QCOMPARE(ui.state->session()->account()->provider, MailProvider::zoho);
        QCOMPARE(ui.state->session()->account()->email, QStringLiteral("me@zoho.com"));
        QCOMPARE(ui.state->session()->account()->password, QStringLiteral("abcd efgh"));
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        // The connection to the closed port fails; the sync must be over before the state goes.
        QTRY_VERIFY_WITH_TIMEOUT(!ui.state->sync()->busy(), 20000);
        // The error comes from the closed local port set in initTestCase.
        QCOMPARE(ui.state->sync()->status().kind(), SyncStatus::Kind::Error);
    }

    void foldingKeepsTheForm()
    {
        UiFixture ui;
        // Folded, the form takes no room: the sample button sits right under the fold control.
        QVERIFY(!ui.shown(QStringLiteral("imapForm")));
        // Measured while folded. Unfolding must push the button down by more than 100 pixels, and
        // folding again must put it back at exactly this y.
        const double foldedY = ui.item(QStringLiteral("sampleButton"))->y();
        ui.click(QStringLiteral("imapToggle"));
        QTRY_VERIFY(ui.shown(QStringLiteral("segment_zoho")));
        QVERIFY(ui.item(QStringLiteral("sampleButton"))->y() > foldedY + 100);
        // These changes are made while the form is open: the zoho segment selected and an address
        // typed. After a fold and an unfold both are still there, so folding hides the form
        // without resetting it.
        ui.click(QStringLiteral("segment_zoho"));
        ui.type(QStringLiteral("emailField"), QStringLiteral("me@zoho.com"));
        ui.click(QStringLiteral("imapToggle"));
        QTRY_VERIFY(!ui.shown(QStringLiteral("imapForm")));
        // QTRY_COMPARE, since the button may reach its folded place over several frames.
        QTRY_COMPARE(ui.item(QStringLiteral("sampleButton"))->y(), foldedY);
        ui.click(QStringLiteral("imapToggle"));
        QTRY_VERIFY(ui.shown(QStringLiteral("imapForm")));
        QVERIFY(ui.item(QStringLiteral("segment_zoho"))->property("selected").toBool());
        QVERIFY(!ui.item(QStringLiteral("segment_gmail"))->property("selected").toBool());
        QCOMPARE(ui.text(QStringLiteral("emailField")), QStringLiteral("me@zoho.com"));
    }

    // Without a client of the build's own, the button leads to the settings for the user's client
    // (with the steps to create one); once it is entered the sign-in can go on.
    void unconfiguredProviderShowsSetupHelp_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("provider");
        QTest::newRow("Outlook") << "outlookButton"
                                 << "Outlook needs setup"
                                 << "outlook";
        QTest::newRow("Gmail") << "gmailButton"
                               << "Gmail needs setup"
                               << "gmail";
    }
    void unconfiguredProviderShowsSetupHelp()
    {
        QFETCH(QString, button);
        QFETCH(QString, title);
        QFETCH(QString, provider);
        // kGmailConfigured and kOutlookConfigured tell whether the build carries its own client id
        // for a provider. With one, the setup help is not the path under test, so the row is
        // skipped.
        const bool builtWithClientId = provider == QLatin1String("gmail") ? kGmailConfigured : kOutlookConfigured;
        if (builtWithClientId)
            QSKIP("this build carries a real client id for the provider");
        UiFixture ui;
        ui.click(button);
        // The dialog is found by object name. Its opened state is polled, because opening may not
        // finish in the click's event pass.
        QObject *dialog = ui.object(QStringLiteral("configHelp"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), title);
        // The help text is checked to leave out the build file name sources.cmake.
        QVERIFY(!ui.text(QStringLiteral("configHelpText")).contains(QLatin1String("sources.cmake")));
        // The steps item is named "<provider>Steps", for example "gmailSteps".
        QTRY_VERIFY(ui.shown(provider + QStringLiteral("Steps")));
        // Continuing stays disabled until a client id has been saved.
        QVERIFY(!ui.item(QStringLiteral("continueSignIn"))->isEnabled());

        // The field and save button follow the same naming, for example "gmailClientId" and
        // "gmailSaveClient".
        ui.type(provider + QStringLiteral("ClientId"), QStringLiteral("123-abc.apps.example"));
        ui.click(provider + QStringLiteral("SaveClient"));
        QTRY_VERIFY(ui.item(QStringLiteral("continueSignIn"))->isEnabled());
        // The id is stored in the platform settings under oauth_<provider>_client_id, for example
        // oauth_gmail_client_id.
        QCOMPARE(ui.platform.settings->value(QStringLiteral("oauth_%1_client_id").arg(provider)).toString(),
                 QStringLiteral("123-abc.apps.example"));
        // Saving a client starts no sign-in, and closing the dialog with gotIt starts none either.
        QVERIFY(!ui.state->session()->hasAccount());
        ui.click(QStringLiteral("gotIt"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(!ui.state->session()->hasAccount());
        // Saving an empty id and secret clears the client again (clientsAreEnteredInTheSettings
        // shows that an empty id removes it), so later tests do not find this client saved.
        wait(saveUserOAuthClient(provider == QLatin1String("gmail") ? OAuthClientKind::gmail : OAuthClientKind::outlook,
                                 QString(), QString()));
    }

    // In the settings, one button opens the clients of both providers; what is entered there is
    // what the sign-in uses, and an empty id takes it away again.
    void clientsAreEnteredInTheSettings()
    {
        // Skipped when the build has its own Outlook client: outlookConfigured would then be true
        // from the start, and the checks below expect it false.
        if (kOutlookConfigured)
            QSKIP("this build carries a real Outlook client id");
        UiFixture ui;
        ui.connectGmail();
        // The settings dialog is reached through the syncWindowAction button on the home screen,
        // so the account is connected first.
        QTRY_VERIFY(ui.shown(QStringLiteral("syncWindowAction")));
        ui.click(QStringLiteral("syncWindowAction"));
        QTRY_VERIFY(ui.object(QStringLiteral("settingsDialog"))->property("opened").toBool());
        ui.click(QStringLiteral("oauthClientsButton"));
        QObject *clients = ui.object(QStringLiteral("oauthClientsDialog"));
        QTRY_VERIFY(clients->property("opened").toBool());
        // The Gmail steps show first. The Outlook form is reached through its tab.
        QTRY_VERIFY(ui.shown(QStringLiteral("settings_gmailSteps")));
        ui.click(QStringLiteral("outlookTab"));
        QTRY_VERIFY(ui.shown(QStringLiteral("settings_outlookClientId")));
        // The Outlook form offers an id field but no client secret field.
        QVERIFY(!ui.shown(QStringLiteral("settings_outlookClientSecret")));
        QVERIFY(!outlookConfigured());

        // Padded with spaces, and saved trimmed: " 0000-azure-app " becomes the clientId
        // "0000-azure-app", and the note reads "Saved.".
        ui.type(QStringLiteral("settings_outlookClientId"), QStringLiteral(" 0000-azure-app "));
        ui.click(QStringLiteral("settings_outlookSaveClient"));
        QTRY_VERIFY(outlookConfigured());
        QCOMPARE(outlookProvider().clientId, QStringLiteral("0000-azure-app"));
        QCOMPARE(ui.text(QStringLiteral("settings_outlookClientNote")), QStringLiteral("Saved."));

        // Saving an empty id removes the setting altogether, so the value is no longer valid
        // instead of being an empty string.
        ui.type(QStringLiteral("settings_outlookClientId"), QString());
        ui.click(QStringLiteral("settings_outlookSaveClient"));
        QTRY_VERIFY(!outlookConfigured());
        QVERIFY(!ui.platform.settings->value(QStringLiteral("oauth_outlook_client_id")).isValid());
    }

    // The four buttons that start a connect or the sample are disabled while busy. The fold
    // toggle, the provider segment and both fields stay enabled.
    void busyDisablesTheFourActions()
    {
        UiFixture ui;
        // The form is unfolded first, so imapConnectButton and the fields exist to be checked.
        ui.click(QStringLiteral("imapToggle"));
        ui.state->sync()->setBusy(true, SyncStatus::progress(QStringLiteral("Extracting\u2026")));
        for (const char *name : {"gmailButton", "outlookButton", "imapConnectButton", "sampleButton"})
            QTRY_VERIFY2(!ui.item(QLatin1String(name))->isEnabled(), name);
        for (const char *name : {"imapToggle", "segment_zoho", "emailField", "passwordField"})
            QVERIFY2(ui.item(QLatin1String(name))->isEnabled(), name);
        // Items named spinner under the root: exactly two while busy, and both visible.
        const QList<QQuickItem *> spinners =
            ui.view->rootObject()->findChildren<QQuickItem *>(QStringLiteral("spinner"));
        QCOMPARE(spinners.size(), 2);
        for (QQuickItem *spinner : spinners)
            QVERIFY(spinner->isVisible());
        QCOMPARE(ui.text(QStringLiteral("connectStatus")), QStringLiteral("Extracting\u2026"));
        // A click on a disabled button must do nothing; after settle there is still no account.
        ui.click(QStringLiteral("sampleButton"));
        ui.settle();
        QVERIFY(!ui.state->session()->hasAccount());

        // A done status enables the buttons again and keeps its text on the status line.
        ui.state->sync()->setBusy(false, SyncStatus::done(QStringLiteral("3 tasks from 5 emails.")));
        QTRY_VERIFY(ui.item(QStringLiteral("sampleButton"))->isEnabled());
        QVERIFY(ui.shown(QStringLiteral("connectStatus")));
        // A default SyncStatus carries nothing to show, so the status line goes.
        ui.state->sync()->setBusy(false, SyncStatus());
        QTRY_VERIFY(!ui.shown(QStringLiteral("connectStatus")));
    }

    void modelBadgeFollowsTheModel()
    {
        UiFixture ui;
        // The badge's ready property is false at start and turns true only after the state's
        // pingModel has completed.
        QObject *badge = ui.object(QStringLiteral("modelBadge"));
        QVERIFY(!badge->property("ready").toBool());
        // The ping task is kept in a variable and waited on. The badge change is then polled.
        auto ping = ui.state->pingModel();
        wait(ping);
        QTRY_VERIFY(badge->property("ready").toBool());
    }

    void badgesCountOpenTasksAndEmails()
    {
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        // Path lookup: the badge child under tasksBadge. It is hidden while there are no tasks.
        QVERIFY(!ui.shown(QStringLiteral("tasksBadge/badge")));
        QList<Task> tasks;
        // Tasks 1 to 8, done when i > 3. That leaves tasks 1, 2 and 3 open, so the tasks badge
        // reads 3; the inbox badge counts both e-mails and reads 2.
        for (int i = 1; i <= 8; ++i)
            tasks << task(i, QStringLiteral("Task %1").arg(i), i > 3);
        StateTestAccess::setTasks(*ui.state, tasks);
        StateTestAccess::setEmails(*ui.state, {email(QStringLiteral("a"), QStringLiteral("A")),
                                               email(QStringLiteral("b"), QStringLiteral("B"))});
        // Gives the badge's text, or an empty string when the badge is hidden, so "no badge"
        // compares like any other text.
        auto badgeText = [&](const QString &badged) {
            QQuickItem *b = ui.item(badged);
            QQuickItem *badge = b->findChild<QQuickItem *>(QStringLiteral("badge"));
            return badge->isVisible()
                       ? b->findChild<QQuickItem *>(QStringLiteral("badgeText"))->property("text").toString()
                       : QString();
        };
        QTRY_COMPARE(badgeText(QStringLiteral("tasksBadge")), QStringLiteral("3"));
        QCOMPARE(badgeText(QStringLiteral("inboxBadge")), QStringLiteral("2"));
        // With only a done task nothing is open, and the badge is hidden instead of reading 0.
        StateTestAccess::setTasks(*ui.state, {task(1, QStringLiteral("done"), true)});
        QTRY_COMPARE(badgeText(QStringLiteral("tasksBadge")), QString());
    }

    void errorBanner_data()
    {
        // Wraps an exception in an exception_ptr status; the banner's text depends on the
        // exception's type.
        auto failure = [](auto error) { return SyncStatus::error(std::make_exception_ptr(std::move(error))); };
        QTest::addColumn<SyncStatus>("status");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("shown"); // empty: no banner
        // A Failure shows its message alone. A StaleTokenException gets the "Error: " prefix, a
        // sign-in hint and its reason in brackets. A status built from a string gets the prefix
        // too.
        QTest::newRow("source failure") << failure(Failure(QStringLiteral("IMAP login failed"))) << false
                                        << "IMAP login failed";
        QTest::newRow("session expiry") << failure(StaleTokenException(QStringLiteral("invalid_grant"))) << false
                                        << "Error: Session expired \u2014 sign in again. (invalid_grant)";
        QTest::newRow("extraction failures")
            << SyncStatus::error(QStringLiteral("2 of 5 emails could not be extracted")) << false
            << "Error: 2 of 5 emails could not be extracted";
        // While busy, the same failure shows no banner; the sync action is disabled and the
        // progress strip shows instead.
        QTest::newRow("while busy") << failure(Failure(QStringLiteral("boom"))) << true << "";
        // A done summary never raises the banner.
        QTest::newRow("summary") << SyncStatus::done(QStringLiteral("3 tasks from 5 emails.")) << false << "";
    }
    void errorBanner()
    {
        QFETCH(SyncStatus, status);
        QFETCH(bool, busy);
        QFETCH(QString, shown);
        UiFixture ui;
        ui.connectGmail();
        ui.state->sync()->setBusy(busy, status);
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        QCOMPARE(ui.shown(QStringLiteral("errorBanner")), !shown.isEmpty());
        if (!shown.isEmpty())
            QCOMPARE(ui.text(QStringLiteral("bannerText")), shown);
        // The sync action is enabled exactly when the sync is not busy, and the progress strip
        // shows exactly when it is.
        QCOMPARE(ui.item(QStringLiteral("syncAction"))->isEnabled(), !busy);
        QCOMPARE(ui.shown(QStringLiteral("progressStrip")), busy);
    }

    // A password the server refused: the banner offers to enter it again, and the new one goes to
    // the same account. Any other failure offers nothing.
    void refusedPasswordCanBeEnteredAgain()
    {
        UiFixture ui;
        // A zoho account with the password "old", set straight on the state, with no sign-in.
        StateTestAccess::setAccount(
            *ui.state,
            std::make_shared<Account>(MailProvider::zoho, QStringLiteral("me@zoho.com"), QStringLiteral("old")));
        // A plain Failure raises the banner but offers no action button.
        ui.state->sync()->setBusy(false, SyncStatus::error(std::make_exception_ptr(Failure(QStringLiteral("boom")))));
        QTRY_VERIFY(ui.shown(QStringLiteral("errorBanner")));
        QVERIFY(!ui.shown(QStringLiteral("bannerAction")));

        // The offer needs the session's passwordRefused flag and then a LoginRefused status. flush
        // runs between the two.
        ui.state->session()->setPasswordRefused(true);
        ui.state->session()->flush();
        ui.state->sync()->setBusy(false, SyncStatus::error(std::make_exception_ptr(LoginRefused(
                                             QStringLiteral("IMAP LOGIN failed: [AUTHENTICATIONFAILED]")))));
        QTRY_VERIFY(ui.shown(QStringLiteral("bannerAction")));
        QCOMPARE(ui.text(QStringLiteral("bannerAction")), QStringLiteral("Enter app password"));
        // The button takes its place at the banner's end once the row is laid out again.
        QTRY_VERIFY(ui.item(QStringLiteral("bannerAction"))->mapToScene(QPointF(0, 0)).x() > ui.view->width() / 2);
        ui.click(QStringLiteral("bannerAction"));
        QTRY_VERIFY(ui.object(QStringLiteral("passwordDialog"))->property("opened").toBool());
        // Connect stays disabled while the password field is empty.
        QVERIFY(!ui.item(QStringLiteral("reenterPasswordConnect"))->isEnabled());
        ui.type(QStringLiteral("reenterPasswordField"), QStringLiteral("new app password"));
        ui.click(QStringLiteral("reenterPasswordConnect"));
        // The new password replaces the old one on the same account. Address and provider are
        // unchanged, and the refused flag is cleared.
        QTRY_COMPARE(ui.state->session()->account()->password, QStringLiteral("new app password"));
        QCOMPARE(ui.state->session()->account()->email, QStringLiteral("me@zoho.com"));
        QCOMPARE(ui.state->session()->account()->provider, MailProvider::zoho);
        QVERIFY(!ui.state->session()->passwordRefused());
        QTRY_VERIFY(!ui.object(QStringLiteral("passwordDialog"))->property("visible").toBool());
        // The connection to the closed port fails; the sync must be over before the state goes.
        QTRY_VERIFY_WITH_TIMEOUT(!ui.state->sync()->busy(), 20000);
    }

    void sidebarOrDrawerByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("labels");
        QTest::addColumn<bool>("sidebar");
        QTest::addColumn<bool>("menu");
        // The switch is at 720 pixels: at 719 the labels go in a drawer behind a menu button, and
        // at 720 in a sidebar. Without labels neither shows, wide or narrow.
        QTest::newRow("719 with labels") << 719 << true << false << true;
        QTest::newRow("720 with labels") << 720 << true << true << false;
        QTest::newRow("wide without labels") << 1000 << false << false << false;
        QTest::newRow("narrow without labels") << 500 << false << false << false;
    }
    void sidebarOrDrawerByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, labels);
        QFETCH(bool, sidebar);
        QFETCH(bool, menu);
        // UiFixture takes the window size: width from the row, height 700.
        UiFixture ui({width, 700});
        ui.connectGmail();
        if (labels)
            StateTestAccess::setLabels(*ui.state,
                                       {MailLabel::inbox(), {QStringLiteral("SENT"), QStringLiteral("Sent")}},
                                       QStringLiteral("INBOX"));
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        // Confirms the root took the requested width before the layout checks.
        QCOMPARE(ui.view->rootObject()->width(), double(width));
        QCOMPARE(ui.shown(QStringLiteral("sidebar")), sidebar);
        QCOMPARE(ui.shown(QStringLiteral("menuButton")), menu);
        // The drawer is interactive exactly when the menu button is shown.
        QCOMPARE(ui.object(QStringLiteral("labelDrawer"))->property("interactive").toBool(), menu);
    }

    void drawerClosesThenSelects()
    {
        // At 600 pixels, below 720, the labels go in the drawer.
        UiFixture ui({600, 700});
        ui.connectGmail();
        StateTestAccess::setLabels(*ui.state,
                                   {MailLabel::inbox(), {QStringLiteral("Label_7"), QStringLiteral("Receipts")}},
                                   QStringLiteral("INBOX"));
        QTRY_VERIFY(ui.shown(QStringLiteral("menuButton")));
        QTRY_VERIFY(ui.item(QStringLiteral("menuButton"))->width() > 0); // laid out, so the click lands on it
        ui.click(QStringLiteral("menuButton"));
        QObject *drawer = ui.object(QStringLiteral("labelDrawer"));
        QTRY_VERIFY(drawer->property("opened").toBool());
        // labelList is found under the drawer object and cast to an item, which QVERIFY checks.
        QQuickItem *list = qobject_cast<QQuickItem *>(drawer->findChild<QObject *>(QStringLiteral("labelList")));
        QVERIFY(list);
        // Two labels were set, so two rows: Inbox and Receipts.
        QTRY_COMPARE(list->property("count").toInt(), 2);
    }

    // A folder's name comes from the server: shown as it is written, never read as markup (which
    // could restyle the window or load a local image).
    void folderNamesAreNeverMarkup()
    {
        // At 1000 pixels the sidebar, with its label tiles, is shown.
        UiFixture ui({1000, 700});
        ui.connectGmail();
        const QString name = QStringLiteral("<b>Bold</b><img src=\"file:///etc/hostname\">");
        // The label with the markup name is also the selected one, so the home title carries it
        // too.
        StateTestAccess::setLabels(*ui.state, {MailLabel::inbox(), {QStringLiteral("Label_9"), name}},
                                   QStringLiteral("Label_9"));
        ui.click(QStringLiteral("inboxDestination"));
        QTRY_COMPARE(ui.text(QStringLiteral("homeTitle")), name);
        QList<QQuickItem *> showing;
        // A std::function rather than a bare lambda, so the walk can call itself and reach every
        // level of child items.
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *under) {
            for (QQuickItem *child : under->childItems()) {
                if (child->inherits("QQuickText") && child->property("text").toString() == name)
                    showing << child;
                collect(child);
            }
        };
        collect(ui.view->contentItem());
        QCOMPARE(showing.size(), 2); // the title and the folder's tile
        for (QQuickItem *text : showing)
            QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
    }

    void titleFollowsTabAndLabel()
    {
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        // The first tab on the home screen is Tasks.
        QCOMPARE(ui.text(QStringLiteral("homeTitle")), QStringLiteral("Tasks"));
        ui.click(QStringLiteral("inboxDestination"));
        // Without labels the Inbox tab is called so.
        QTRY_VERIFY(ui.shown(QStringLiteral("inboxEmpty")));
        QCOMPARE(ui.text(QStringLiteral("homeTitle")), QStringLiteral("Inbox"));
        // A label list without Inbox and with Label_1 selected: the title uses that label's
        // display name, "Receipts".
        StateTestAccess::setLabels(*ui.state, {{QStringLiteral("Label_1"), QStringLiteral("Receipts")}},
                                   QStringLiteral("Label_1"));
        QTRY_COMPARE(ui.text(QStringLiteral("homeTitle")), QStringLiteral("Receipts"));
        // Back with Inbox selected, the title reads "Inbox" again.
        StateTestAccess::setLabels(*ui.state, {MailLabel::inbox()}, QStringLiteral("INBOX"));
        QTRY_COMPARE(ui.text(QStringLiteral("homeTitle")), QStringLiteral("Inbox"));
        ui.click(QStringLiteral("tasksDestination"));
        QTRY_COMPARE(ui.text(QStringLiteral("homeTitle")), QStringLiteral("Tasks"));
        // Ctrl+2 and Ctrl+1 switch tabs the same way the two destinations do.
        QTest::keyClick(ui.view.get(), Qt::Key_2, Qt::ControlModifier);
        QTRY_COMPARE(ui.text(QStringLiteral("homeTitle")), QStringLiteral("Inbox"));
        QTest::keyClick(ui.view.get(), Qt::Key_1, Qt::ControlModifier);
        QTRY_COMPARE(ui.text(QStringLiteral("homeTitle")), QStringLiteral("Tasks"));
    }

    void progressStripShowsTheFigures()
    {
        UiFixture ui;
        ui.connectGmail();
        QList<EmailMessage> emails;
        for (int i = 0; i < 10; ++i)
            emails << email(QStringLiteral("e%1").arg(i), QStringLiteral("S%1").arg(i), i < 4);
        StateTestAccess::setEmails(*ui.state, emails);
        ui.state->sync()->setBusy(true, SyncStatus::progress(QStringLiteral("Syncing Inbox\u2026")));
        // With these figures the fetch row reads 10/40, and its bar is 10 / 40 = 0.25. The tasks
        // row reads 4/40 with 1 found, and its bar is 4 / 40 = 0.1. The speed 23.6 shows rounded
        // as 24 tok/s, on the tasks row only.
        StateTestAccess::setProgress(*ui.state, {40, 10, 4, 1, true, true, 23.6, std::nullopt});
        QTRY_VERIFY(ui.shown(QStringLiteral("progressStrip")));
        QQuickItem *fetch = ui.item(QStringLiteral("fetchRow"));
        QQuickItem *tasks = ui.item(QStringLiteral("tasksRow"));
        auto child = [](QQuickItem *row, const char *name) {
            return row->findChild<QQuickItem *>(QLatin1String(name));
        };
        QTRY_COMPARE(child(fetch, "figures")->property("text").toString(), QStringLiteral("10/40"));
        QCOMPARE(child(fetch, "bar")->property("value").toDouble(), 0.25);
        QCOMPARE(child(tasks, "figures")->property("text").toString(), QStringLiteral("4/40 \u00b7 1 found"));
        QCOMPARE(child(tasks, "bar")->property("value").toDouble(), 0.1);
        // The speed pill shows on the tasks row and stays hidden on the fetch row.
        QVERIFY(child(tasks, "speedPill")->isVisible());
        QCOMPARE(child(tasks, "speedText")->property("text").toString(), QStringLiteral("24 tok/s"));
        QVERIFY(!child(fetch, "speedPill")->isVisible());

        // As the counts grow a digit the figures keep their width, so the bars do not jump.
        StateTestAccess::setProgress(*ui.state, {40, 9, 1, 1, true, true, 23.6, std::nullopt});
        QTRY_COMPARE(child(fetch, "figures")->property("text").toString(), QStringLiteral("9/40"));
        ui.view->grabWindow(); // lays the rows out now
        // Widths taken at 9/40 and 1/40. After the next update to 10/40 and 12/40, each count has
        // one more digit, and both widths must stay exactly the same.
        const double fetchWidth = child(fetch, "figures")->width();
        const double tasksWidth = child(tasks, "figures")->width();
        StateTestAccess::setProgress(*ui.state, {40, 10, 12, 10, true, true, 23.6, std::nullopt});
        QTRY_COMPARE(child(fetch, "figures")->property("text").toString(), QStringLiteral("10/40"));
        ui.view->grabWindow();
        QCOMPARE(child(fetch, "figures")->width(), fetchWidth);
        QCOMPARE(child(tasks, "figures")->width(), tasksWidth);
    }

    // Pulling the list down starts a resync whose spinner stays until that call is over, also
    // while it first waits for a sign-in.
    void pullSpinnerLastsUntilTheResyncEnds_data()
    {
        // Tab 0 is Tasks with the tasksPull item, and tab 1 is Inbox with inboxPull.
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("restored"); // a source that has not signed in yet, as after a start
        QTest::newRow("tasks, restored account") << 0 << true;
        QTest::newRow("inbox, first sign-in") << 1 << false;
    }
    void pullSpinnerLastsUntilTheResyncEnds()
    {
        QFETCH(int, tab);
        QFETCH(bool, restored);
        // Every source the factory makes shares this latch and flag. The scope guard resets the
        // factory when the test returns, whether it passed or failed.
        auto signedIn = std::make_shared<Latch>();
        auto waiting = std::make_shared<bool>(false);
        setSourceFactory([signedIn, waiting](std::shared_ptr<Account> account) {
            return std::make_shared<SignInSource>(std::move(account), signedIn, waiting);
        });
        auto restore = qScopeGuard([] { setSourceFactory({}); });
        UiFixture ui;
        ui.connectGmail();
        // For the restored row, a fresh source made by createSource replaces the session's one. It
        // is a SignInSource that has not run connect.
        if (restored)
            ui.state->session()->setSource(createSource(ui.state->session()->account()));
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        if (tab == 1)
            ui.click(QStringLiteral("inboxDestination"));
        const QString name = tab == 0 ? QStringLiteral("tasksPull") : QStringLiteral("inboxPull");
        QQuickItem *pull = ui.item(name);
        QVERIFY(pull);
        QTRY_VERIFY(pull->isVisible());
        QVERIFY(!pull->property("refreshing").toBool());
        // trigger is invoked as a pull would; QVERIFY fails if the method cannot be called.
        QVERIFY(QMetaObject::invokeMethod(pull, "trigger"));
        // Once waiting is true, the resync has reached connect and is held there. Refreshing and
        // the spinner must already show at this point.
        QTRY_VERIFY(*waiting);
        QVERIFY(pull->property("refreshing").toBool());
        QVERIFY(pull->findChild<QQuickItem *>(QStringLiteral("pullSpinner"))->isVisible());
        // Finishing the latch lets connect return. fetchRecent yields nothing, so the run can end,
        // and only then may refreshing drop.
        signedIn->finish();
        QTRY_VERIFY(!ui.state->sync()->busy());
        QTRY_VERIFY(!pull->property("refreshing").toBool());
        // After the resync the session reports itself connected.
        QVERIFY(ui.state->session()->connected());
    }

    void settingsDialogChangesOnlyADifferentWindow_data()
    {
        QTest::addColumn<int>("chip");
        QTest::addColumn<bool>("changes");
        // The account starts with a 90-day window (checked below). The chip for 90 must change
        // nothing, while 30 is a different window.
        QTest::newRow("the current window") << 90 << false;
        QTest::newRow("another window") << 30 << true;
    }
    void settingsDialogChangesOnlyADifferentWindow()
    {
        QFETCH(int, chip);
        QFETCH(bool, changes);
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("syncWindowAction")));
        QCOMPARE(ui.state->sync()->syncWindowDays(), 90);
        ui.click(QStringLiteral("syncWindowAction"));
        QObject *dialog = ui.object(QStringLiteral("settingsDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(ui.item(QStringLiteral("chip90"))->property("selected").toBool());
        // The spy is made before the chip click, so it sees any change the click makes.
        QSignalSpy window(ui.state->sync(), &SyncController::syncWindowDaysChanged);
        ui.click(QStringLiteral("chip%1").arg(chip));
        // Either chip closes the dialog.
        QTRY_VERIFY(!dialog->property("visible").toBool());
        if (changes)
            QTRY_COMPARE(ui.state->sync()->syncWindowDays(), chip);
        // After settle, the current chip has left 90 in place with no syncWindowDaysChanged
        // signal; another chip has changed the window and emitted the signal.
        ui.settle();
        QCOMPARE(ui.state->sync()->syncWindowDays(), changes ? chip : 90);
        QCOMPARE(window.isEmpty(), !changes);
    }

    // A card shows the stored due day (with its year, far from now) or else the words, and marks
    // an open task whose day has passed; the detail sheet shows the same.
    void cardsShowDueDaysAndOverdue()
    {
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        // Four tasks: m4 dated in the past, m3 far ahead, m2 with words only, and m1 done with a
        // past day.
        Task late = task(4, QStringLiteral("Send the deck"));
        late.dueDate = QStringLiteral("Friday");
        late.dueOn = QDate(2020, 3, 6);
        Task later = task(3, QStringLiteral("Renew the domain"));
        // The chip shows the stored date, not the words. "by Jan 2" with dueOn 2 January 2099
        // reads "Fri, Jan 2, 2099", with the year because it is far from now.
        later.dueDate = QStringLiteral("by Jan 2");
        later.dueOn = QDate(2099, 1, 2);
        Task vague = task(2, QStringLiteral("Reply to Sam"));
        vague.dueDate = QStringLiteral("after the launch");
        // doneLate has a past date but is done, so it is not marked overdue.
        Task doneLate = task(1, QStringLiteral("Pay rent"), true);
        doneLate.dueDate = QStringLiteral("Monday");
        doneLate.dueOn = QDate(2020, 3, 2);
        StateTestAccess::setTasks(*ui.state, {late, later, vague, doneLate});

        QQuickItem *list = ui.item(QStringLiteral("taskList"));
        QTRY_COMPARE(list->property("count").toInt(), 4);
        // Cards are looked up by their emailId among the list's content children, so only cards
        // that exist at the moment are found. QTRY on m1 waits until they are made.
        auto card = [&](const QString &emailId) -> QQuickItem * {
            for (QQuickItem *c : list->property("contentItem").value<QQuickItem *>()->childItems())
                if (c->property("emailId").toString() == emailId)
                    return c;
            return nullptr;
        };
        auto part = [&](const QString &emailId, const QString &name) {
            QQuickItem *c = card(emailId);
            return c ? c->findChild<QQuickItem *>(name) : nullptr;
        };
        QTRY_VERIFY(card(QStringLiteral("m1")));
        QCOMPARE(part(QStringLiteral("m4"), QStringLiteral("dueChip"))->property("label").toString(),
                 QStringLiteral("Fri, Mar 6, 2020"));
        QCOMPARE(part(QStringLiteral("m3"), QStringLiteral("dueChip"))->property("label").toString(),
                 QStringLiteral("Fri, Jan 2, 2099"));
        QCOMPARE(part(QStringLiteral("m2"), QStringLiteral("dueChip"))->property("label").toString(),
                 QStringLiteral("after the launch"));
        // Only m4 is overdue: it is open and its day has passed.
        const QStringList overdue = {QStringLiteral("m4")};
        for (const QString &id :
             {QStringLiteral("m4"), QStringLiteral("m3"), QStringLiteral("m2"), QStringLiteral("m1")}) {
            QCOMPARE(part(id, QStringLiteral("overdueMark"))->isVisible(), overdue.contains(id));
            // The overdue state also reaches assistive tools: the card's accessible description is
            // "Overdue" for m4 and empty for the others.
            QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(card(id));
            QVERIFY(reader);
            QCOMPARE(reader->text(QAccessible::Description),
                     overdue.contains(id) ? QStringLiteral("Overdue") : QString());
        }
        QCOMPARE(part(QStringLiteral("m4"), QStringLiteral("overdueText"))->property("text").toString(),
                 QStringLiteral("Overdue"));

        QQuickItem *first = card(QStringLiteral("m4"));
        // Clicked halfway across, 20 pixels below the card's top, to open the detail sheet.
        QTest::mouseClick(ui.view.get(), Qt::LeftButton, {},
                          first->mapToScene(QPointF(first->width() / 2, 20)).toPoint());
        QObject *sheet = ui.object(QStringLiteral("taskDetail"));
        QTRY_VERIFY(sheet->property("opened").toBool());
        // The sheet shows the same date text as the card, along with its due row and overdue mark.
        QCOMPARE(sheet->property("dueText").toString(), QStringLiteral("Fri, Mar 6, 2020"));
        QVERIFY(ui.shown(QStringLiteral("rowDue")));
        QVERIFY(ui.shown(QStringLiteral("detailOverdue")));
    }

    // The source tile follows the e-mails loaded when the sheet opens, not those of an earlier
    // opening: after a label switch the task's e-mail is gone and so is its tile.
    void detailLooksUpItsEmailAtEachOpening()
    {
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        // First opening: m1 is loaded, so the task's source tile shows.
        StateTestAccess::setEmails(*ui.state, {email(QStringLiteral("m1"), QStringLiteral("Deck"))});
        StateTestAccess::setTasks(*ui.state, {task(1, QStringLiteral("Send the deck"))});
        QObject *sheet = ui.object(QStringLiteral("taskDetail"));
        // Opens the sheet by keyboard: row 0 made current, the list focused, and Return pressed.
        auto openDetail = [&] {
            QQuickItem *list = ui.item(QStringLiteral("taskList"));
            QTRY_COMPARE(list->property("count").toInt(), 1);
            list->setProperty("currentIndex", 0);
            list->forceActiveFocus();
            QTest::keyClick(ui.view.get(), Qt::Key_Return);
            QTRY_VERIFY(sheet->property("opened").toBool());
        };
        openDetail();
        QVERIFY(ui.shown(QStringLiteral("sourceTile")));
        // close is invoked directly on the sheet, and the test waits until it is hidden.
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!sheet->property("visible").toBool());

        // Only m9 is loaded now, as after a label switch. The task still points to m1, so no tile
        // shows.
        StateTestAccess::setEmails(*ui.state, {email(QStringLiteral("m9"), QStringLiteral("Other label"))});
        openDetail();
        QVERIFY(!ui.shown(QStringLiteral("sourceTile")));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!sheet->property("visible").toBool());

        // m1 is back under a new subject. The tile shows "Deck again", which proves the e-mail was
        // looked up at this opening and not kept from the first.
        StateTestAccess::setEmails(*ui.state, {email(QStringLiteral("m1"), QStringLiteral("Deck again"))});
        openDetail();
        QVERIFY(ui.shown(QStringLiteral("sourceTile")));
        QCOMPARE(ui.item(QStringLiteral("sourceTile"))->property("subject").toString(), QStringLiteral("Deck again"));
    }

    // The sort switch shows and changes the state's choice; the rows follow it.
    void sortSwitchReordersOpenTasks()
    {
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        Task undated = task(2, QStringLiteral("Undated"));
        Task dated = task(1, QStringLiteral("Dated"));
        dated.dueOn = QDate(2099, 1, 2);
        // The undated task comes first in the list given. The sort by due date must put the dated
        // one at row 0.
        StateTestAccess::setTasks(*ui.state, {undated, dated});
        QTRY_VERIFY(ui.shown(QStringLiteral("sortByDue")));
        QVERIFY(!ui.item(QStringLiteral("sortByDue"))->property("checked").toBool());
        ui.click(QStringLiteral("sortByDue"));
        // The click sets the state's sortByDue, and the switch then shows checked.
        QTRY_VERIFY(ui.state->lists()->sortByDue());
        QTRY_VERIFY(ui.item(QStringLiteral("sortByDue"))->property("checked").toBool());
        QQuickItem *home = ui.item(QStringLiteral("tasksTab"));
        auto *model = home->property("tasks").value<QAbstractItemModel *>();
        QCOMPARE(model->index(0, 0).data(Qt::DisplayRole).toString(), QStringLiteral("Dated"));
    }

    // The export action asks where to save, suggesting the documents folder, reports the outcome
    // on the status line and confirms it with a notice that names the file and opens its folder.
    void exportActionSavesTheCalendar()
    {
        UiFixture ui;
        ui.connectGmail();
        Task stored = task(1, QStringLiteral("Send the deck"));
        // Saved to the database, not set on the state. The file is compared below with
        // storedCalendar built from the same database.
        stored.id.reset();
        stored.dueDate = QStringLiteral("Friday");
        stored.dueOn = QDate(2026, 3, 6);
        wait(ui.db->saveTask(stored));
        QTRY_VERIFY(ui.shown(QStringLiteral("exportAction")));
        ui.click(QStringLiteral("exportAction"));
        QObject *dialog = ui.object(QStringLiteral("exportDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("visible").toBool());
        // The suggested file is morvell-tasks.ics in the platform's documents folder, filtered to
        // .ics files.
        const QString path = ui.platform.directories->documents + QStringLiteral("/morvell-tasks.ics");
        QCOMPARE(dialog->property("selectedFile").toUrl(), QUrl::fromLocalFile(path));
        QCOMPARE(dialog->property("nameFilters").toStringList(),
                 QStringList({QStringLiteral("iCalendar files (*.ics)")}));
        // The folder is created before accepting, so the export has somewhere to write.
        QVERIFY(QDir().mkpath(ui.platform.directories->documents));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        // The status line says "1 tasks" and gives the full path; the notice below says "1 task"
        // and gives only the file name.
        QTRY_COMPARE(ui.state->sync()->statusText(), QStringLiteral("Exported 1 tasks to ") + path);
        // The content itself is the export function's to get right.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file's bytes pass through withoutStamps before the compare with storedCalendar for
        // the session's account label.
        QCOMPARE(withoutStamps(file.readAll()), storedCalendar(*ui.db, ui.state->session()->accountLabel()));

        QObject *notice = ui.object(QStringLiteral("exportNotice"));
        QVERIFY(notice);
        QTRY_VERIFY(notice->property("opened").toBool());
        QCOMPARE(ui.text(QStringLiteral("exportNoticeText")), QStringLiteral("Exported 1 task to morvell-tasks.ics"));
        // Opening the folder closes the notice and hands the url opener one url: the documents
        // folder.
        ui.click(QStringLiteral("openExportFolder"));
        QTRY_VERIFY(!notice->property("visible").toBool());
        QCOMPARE(ui.platform.urlOpener->opened, QList<QUrl>({QUrl::fromLocalFile(ui.platform.directories->documents)}));
    }

    void disconnectAsksFirst()
    {
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("disconnectAction")));
        QObject *dialog = ui.object(QStringLiteral("disconnectDialog"));
        // Three ways out follow: cancel and Escape keep the account, while confirm removes it and
        // returns to the connect screen.
        ui.click(QStringLiteral("disconnectAction"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Disconnect?"));
        ui.click(QStringLiteral("cancelDisconnect"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        ui.settle();
        QVERIFY(ui.state->session()->hasAccount());

        ui.click(QStringLiteral("disconnectAction"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTest::keyClick(ui.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(ui.state->session()->hasAccount());

        ui.click(QStringLiteral("disconnectAction"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        ui.click(QStringLiteral("confirmDisconnect"));
        QTRY_VERIFY(!ui.state->session()->hasAccount());
        QTRY_VERIFY(ui.shown(QStringLiteral("gmailButton")));
    }

    // A ticked card keeps its row while the pointer is on it (or for a moment after a key), so a
    // second click or Space takes the tick back instead of ticking the task that moved up.
    void tickedCardStaysInPlace_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("click") << false;
        QTest::newRow("space") << true;
    }
    void tickedCardStaysInPlace()
    {
        QFETCH(bool, keyboard);
        UiFixture ui;
        ui.connectGmail();
        showStoredTasks(ui, 3);
        QQuickItem *list = ui.item(QStringLiteral("taskList"));
        QTRY_COMPARE(list->property("count").toInt(), 3);
        // Shown newest first, as read back from the database.
        const QStringList open = {QStringLiteral("Task 3"), QStringLiteral("Task 2"), QStringLiteral("Task 1")};
        QCOMPARE(shownTasks(ui), open);
        // A tick acts on row 0: by Space on the focused list, or by a click on the doneBox of row
        // 0's card.
        auto tick = [&] {
            if (keyboard) {
                list->forceActiveFocus();
                QTest::keyClick(ui.view.get(), Qt::Key_Space);
            } else {
                QTRY_VERIFY(taskCardAt(ui, 0));
                clickAt(ui, taskCardAt(ui, 0)->findChild<QQuickItem *>(QStringLiteral("doneBox")));
            }
            ui.settle();
        };
        // First tick: Task 3 is done but keeps the top row.
        tick();
        QTRY_COMPARE(shownTasks(ui),
                     QStringList({QStringLiteral("Task 3+"), QStringLiteral("Task 2"), QStringLiteral("Task 1")}));
        // The second tick hits the same row, so it unticks Task 3, and no task in the state is
        // left done.
        tick();
        QTRY_COMPARE(shownTasks(ui), open);
        for (const Task &t : ui.state->lists()->tasks())
            QVERIFY2(!t.done, qPrintable(t.description));

        // Once the pointer has gone (or the moment has passed) the done task goes below the open ones.
        tick();
        // In the mouse case the pointer moves to the window's bottom-left corner, off the card. In
        // the keyboard case the poll waits for the moment to pass.
        if (!keyboard)
            QTest::mouseMove(ui.view.get(), QPoint(4, ui.view->height() - 4));
        // The done Task 3 now sits below both open tasks.
        QTRY_COMPARE(shownTasks(ui),
                     QStringList({QStringLiteral("Task 2"), QStringLiteral("Task 1"), QStringLiteral("Task 3+")}));
    }

    // Marking a task done, on its card or in its detail sheet, offers to take it back.
    void doneCanBeUndone_data()
    {
        QTest::addColumn<bool>("fromSheet");
        QTest::newRow("card") << false;
        QTest::newRow("detail sheet") << true;
    }
    void doneCanBeUndone()
    {
        QFETCH(bool, fromSheet);
        UiFixture ui;
        ui.connectGmail();
        // Two tasks, so row 0 is Task 2, and that is the one marked done.
        showStoredTasks(ui, 2);
        QTRY_VERIFY(taskCardAt(ui, 0));
        QQuickItem *card = taskCardAt(ui, 0);
        if (fromSheet) {
            // A click 20 pixels below the card's top opens its detail sheet. From there the Done
            // button closes the sheet.
            clickAt(ui, card, QPointF(card->width() / 2, 20));
            QObject *sheet = ui.object(QStringLiteral("taskDetail"));
            QTRY_VERIFY(sheet->property("opened").toBool());
            QCOMPARE(ui.text(QStringLiteral("detailDone")), QStringLiteral("Done"));
            ui.click(QStringLiteral("detailDone"));
            QTRY_VERIFY(!sheet->property("visible").toBool());
        } else {
            clickAt(ui, card->findChild<QQuickItem *>(QStringLiteral("doneBox")));
        }
        ui.settle();
        // Either way Task 2 shows done, and the notice offers an undo.
        QTRY_VERIFY(shownTasks(ui).contains(QStringLiteral("Task 2+")));
        QObject *notice = ui.object(QStringLiteral("doneNotice"));
        QTRY_VERIFY(notice->property("opened").toBool());
        QCOMPARE(ui.text(QStringLiteral("doneNoticeText")), QStringLiteral("Task done"));
        // Undo reopens Task 2, closes the notice and leaves no task done in the state.
        ui.click(QStringLiteral("undoDone"));
        ui.settle();
        QTRY_VERIFY(shownTasks(ui).contains(QStringLiteral("Task 2")));
        QTRY_VERIFY(!notice->property("visible").toBool());
        for (const Task &t : ui.state->lists()->tasks())
            QVERIFY2(!t.done, qPrintable(t.description));
    }

    // Only a close or past day is red; "Today" and "Tomorrow" are named.
    void dueChipShowsUrgency_data()
    {
        // Days from today: -1 and 0 and 1 are red (error), 4 is warning, and 28 is muted, which
        // means a fully transparent tint.
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("text"); // empty: a date
        QTest::addColumn<QString>("colour");
        QTest::newRow("yesterday") << -1 << ""
                                   << "error";
        QTest::newRow("today") << 0 << "Today"
                               << "error";
        QTest::newRow("tomorrow") << 1 << "Tomorrow"
                                  << "error";
        QTest::newRow("in four days") << 4 << ""
                                      << "warning";
        QTest::newRow("in four weeks") << 28 << ""
                                       << "muted";
    }
    void dueChipShowsUrgency()
    {
        QFETCH(int, days);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        UiFixture ui;
        ui.connectGmail();
        Task t = task(1, QStringLiteral("Send the deck"));
        t.dueDate = QStringLiteral("soon");
        // dueOn is relative to the current date, so the rows hold on whatever day the test runs.
        t.dueOn = QDate::currentDate().addDays(days);
        StateTestAccess::setTasks(*ui.state, {t});
        QTRY_VERIFY(taskCardAt(ui, 0));
        QQuickItem *chip = taskCardAt(ui, 0)->findChild<QQuickItem *>(QStringLiteral("dueChip"));
        QVERIFY(chip->isVisible());
        // Dated rows must not contain "day" in their label, so yesterday shows a date rather than
        // a word.
        if (!text.isEmpty())
            QCOMPARE(chip->property("label").toString(), text);
        else
            QVERIFY(!chip->property("label").toString().contains(QStringLiteral("day")));
        const QColor tint = chip->property("tint").value<QColor>();
        Theme *theme = themeOf(ui);
        // A muted chip is expected to have a fully transparent tint.
        const QColor expected = colour == QLatin1String("error")     ? theme->error()
                                : colour == QLatin1String("warning") ? theme->warning()
                                                                     : QColor(Qt::transparent);
        QCOMPARE(tint.rgba(), expected.rgba());
    }

    void badgesAreCapped_data()
    {
        QTest::addColumn<int>("emails");
        QTest::addColumn<QString>("badge");
        // 999 is shown in full; from 1000 on the badge reads "999+".
        QTest::newRow("999") << 999 << "999";
        QTest::newRow("1000") << 1000 << "999+";
    }
    void badgesAreCapped()
    {
        QFETCH(int, emails);
        QFETCH(QString, badge);
        UiFixture ui;
        ui.connectGmail();
        QList<EmailMessage> mail;
        for (int i = 0; i < emails; ++i)
            mail << email(QStringLiteral("e%1").arg(i), QStringLiteral("S%1").arg(i));
        StateTestAccess::setEmails(*ui.state, mail);
        QQuickItem *inbox = ui.item(QStringLiteral("inboxBadge"));
        QTRY_COMPARE(inbox->findChild<QQuickItem *>(QStringLiteral("badgeText"))->property("text").toString(), badge);
    }

    // The two bars start and end at one place, also when the speed pill comes, and the model's
    // loading is told before the first extraction.
    void progressBarsKeepOneLength()
    {
        UiFixture ui;
        ui.connectGmail();
        ui.state->sync()->setBusy(true, SyncStatus::progress(QStringLiteral("Syncing Inbox\u2026")));
        // 40 in all, 10 fetched, nothing extracted yet, and the model marked as loading. The tasks
        // row says "loading model…" and its bar is indeterminate.
        StateTestAccess::setProgress(*ui.state, {40, 10, 0, 0, true, false, std::nullopt, std::nullopt});
        StateTestAccess::setLoadingModel(*ui.state, true);
        QTRY_VERIFY(ui.shown(QStringLiteral("progressStrip")));
        QQuickItem *fetch = ui.item(QStringLiteral("fetchRow"))->findChild<QQuickItem *>(QStringLiteral("bar"));
        QQuickItem *tasks = ui.item(QStringLiteral("tasksRow"));
        QQuickItem *tasksBar = tasks->findChild<QQuickItem *>(QStringLiteral("bar"));
        QTRY_COMPARE(tasks->findChild<QQuickItem *>(QStringLiteral("figures"))->property("text").toString(),
                     QStringLiteral("loading model\u2026"));
        QVERIFY(tasksBar->property("indeterminate").toBool());
        // Spans in scene coordinates, so bars in different rows can be compared.
        auto span = [](QQuickItem *bar) { return bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())); };
        ui.view->grabWindow();
        QCOMPARE(span(tasksBar).left(), span(fetch).left());
        QCOMPARE(span(tasksBar).right(), span(fetch).right());

        StateTestAccess::setLoadingModel(*ui.state, false);
        // Once loading ends and figures arrive, the tasks bar is a plain bar again and must line
        // up with the fetch bar at both ends.
        StateTestAccess::setProgress(*ui.state, {40, 10, 4, 1, true, true, std::nullopt, std::nullopt});
        QTRY_VERIFY(!tasksBar->property("indeterminate").toBool());
        ui.view->grabWindow();
        const QRectF first = span(fetch);
        QCOMPARE(span(tasksBar).left(), first.left());
        QCOMPARE(span(tasksBar).right(), first.right());
        // A speed of 23.6 brings the pill. The fetch bar's rectangle must stay exactly as before,
        // and the tasks bar must still line up with it at both ends.
        StateTestAccess::setProgress(*ui.state, {40, 10, 4, 1, true, true, 23.6, std::nullopt});
        QTRY_VERIFY(tasks->findChild<QQuickItem *>(QStringLiteral("speedPill"))->isVisible());
        QVERIFY(!tasksBar->property("indeterminate").toBool());
        ui.view->grabWindow();
        QCOMPARE(span(fetch), first);
        QCOMPARE(span(tasksBar).left(), first.left());
        QCOMPARE(span(tasksBar).right(), first.right());
    }

    // A run that ends well leaves its summary in the strip for a moment; a failed one leaves it
    // to the error banner.
    void summaryStaysAfterTheRun_data()
    {
        QTest::addColumn<SyncStatus>("end");
        QTest::addColumn<QString>("summary"); // empty: the strip goes at once
        QTest::newRow("done") << SyncStatus::done(QStringLiteral("3 tasks from 5 emails.")) << "3 tasks from 5 emails.";
        QTest::newRow("failed") << SyncStatus::error(QStringLiteral("offline")) << "";
    }
    void summaryStaysAfterTheRun()
    {
        QFETCH(SyncStatus, end);
        QFETCH(QString, summary);
        UiFixture ui;
        ui.connectGmail();
        ui.state->sync()->setBusy(true, SyncStatus::progress(QStringLiteral("Syncing Inbox\u2026")));
        QTRY_VERIFY(ui.shown(QStringLiteral("progressStrip")));
        QVERIFY(!ui.shown(QStringLiteral("runSummary")));
        ui.state->sync()->setBusy(false, end);
        // An enabled sync action marks the run as over.
        QTRY_VERIFY(ui.item(QStringLiteral("syncAction"))->isEnabled());
        QCOMPARE(ui.shown(QStringLiteral("progressStrip")), !summary.isEmpty());
        if (summary.isEmpty())
            return;
        QCOMPARE(ui.text(QStringLiteral("runSummary")), summary);
        // Up to 15 seconds for the summary to leave the strip.
        QTRY_VERIFY_WITH_TIMEOUT(!ui.shown(QStringLiteral("progressStrip")), 15000);
    }

    // After a finished scan that found nothing, the empty list says how much was read.
    void emptyTasksTellWhatWasRead_data()
    {
        QTest::addColumn<int>("emails");
        QTest::addColumn<bool>("allRead");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("title");
        // One e-mail takes the singular: "No tasks in 1 e-mail".
        QTest::newRow("five read") << 5 << true << false << "No tasks in 5 e-mails";
        QTest::newRow("one read") << 1 << true << false << "No tasks in 1 e-mail";
        QTest::newRow("still running") << 5 << true << true << "No tasks yet";
        QTest::newRow("not all read") << 5 << false << false << "No tasks yet";
        // Still busy, not all read, or no mail at all: each keeps "No tasks yet".
        QTest::newRow("no mail") << 0 << true << false << "No tasks yet";
    }
    void emptyTasksTellWhatWasRead()
    {
        QFETCH(int, emails);
        QFETCH(bool, allRead);
        QFETCH(bool, busy);
        QFETCH(QString, title);
        UiFixture ui;
        ui.connectGmail();
        QList<EmailMessage> mail;
        for (int i = 0; i < emails; ++i)
            mail << email(QStringLiteral("e%1").arg(i), QStringLiteral("S%1").arg(i), allRead || i > 0);
        StateTestAccess::setEmails(*ui.state, mail);
        if (busy)
            ui.state->sync()->setBusy(true, SyncStatus::progress(QStringLiteral("Extracting\u2026")));
        QTRY_VERIFY(ui.shown(QStringLiteral("tasksEmpty")));
        QTRY_COMPARE(ui.item(QStringLiteral("tasksEmpty"))->property("title").toString(), title);
    }

    // A server out of reach is said on the account line, never beside an old "updated" time.
    void accountLineSaysOffline()
    {
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("accountLine")));
        QCOMPARE(ui.text(QStringLiteral("accountLine")), QStringLiteral("me@x.com"));
        // Offline adds " · offline" after the address.
        StateTestAccess::setOffline(*ui.state, true);
        QTRY_COMPARE(ui.text(QStringLiteral("accountLine")), QStringLiteral("me@x.com \u00b7 offline"));
        // syncSucceeded is emitted directly. The suffix turns into "updated just now", replacing
        // offline; going offline again replaces the time.
        Q_EMIT ui.state->sync()->syncSucceeded();
        QTRY_COMPARE(ui.text(QStringLiteral("accountLine")), QStringLiteral("me@x.com \u00b7 updated just now"));
        StateTestAccess::setOffline(*ui.state, true);
        QTRY_COMPARE(ui.text(QStringLiteral("accountLine")), QStringLiteral("me@x.com \u00b7 offline"));
    }

    // Across the 720-pixel line, and from a narrow start, the tabs fill the width beside the
    // sidebar (or all of it), and the title never runs under the actions.
    void layoutAcrossWidths_data()
    {
        QTest::addColumn<int>("startWidth");
        QTest::addColumn<int>("width");
        // Each row starts at one width and is resized to another, which may be the same; the
        // window is 760 high.
        QTest::newRow("wide") << 1100 << 1100;
        QTest::newRow("narrowed") << 1100 << 700;
        QTest::newRow("narrowed to the least") << 1100 << 400;
        QTest::newRow("narrow start") << 460 << 460;
        QTest::newRow("widened") << 460 << 1100;
    }
    void layoutAcrossWidths()
    {
        QFETCH(int, startWidth);
        QFETCH(int, width);
        UiFixture ui({startWidth, 760});
        ui.connectGmail();
        StateTestAccess::setLabels(*ui.state, {MailLabel::inbox(), {QStringLiteral("SENT"), QStringLiteral("Sent")}},
                                   QStringLiteral("INBOX"));
        StateTestAccess::setTasks(*ui.state, {task(1, QStringLiteral("Send the deck"))});
        QTRY_VERIFY(ui.shown(QStringLiteral("taskList")));
        // Grabbing draws a frame at the start width, so the resize that follows changes a window
        // that has already been laid out.
        ui.view->grabWindow();
        ui.view->resize(width, 760);
        QTRY_COMPARE(int(ui.view->rootObject()->width()), width);
        ui.view->grabWindow();
        // 720 is the same line sidebarOrDrawerByWidth checks.
        const bool wide = width >= 720;
        auto span = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        QTRY_COMPARE(ui.shown(QStringLiteral("sidebar")), wide);
        QCOMPARE(ui.shown(QStringLiteral("menuButton")), !wide);
        const QRectF tab = span(ui.item(QStringLiteral("tasksTab")));
        // With the sidebar, the tab starts 1 pixel right of the sidebar's right edge; without it,
        // at 0. Either way it ends at the window's right edge.
        const double left = wide ? span(ui.item(QStringLiteral("sidebar"))).right() + 1 : 0;
        QCOMPARE(tab.left(), left);
        QCOMPARE(tab.right(), double(width));
        // tasksDestination starts at x 0 in both layouts.
        QCOMPARE(span(ui.item(QStringLiteral("tasksDestination"))).left(), 0.0);
        const QRectF title = span(ui.item(QStringLiteral("homeTitle")));
        // The title must start after the menu button when narrow and end before searchAction at
        // any width.
        const double start = wide ? 0 : span(ui.item(QStringLiteral("menuButton"))).right();
        QVERIFY2(title.left() >= start,
                 qPrintable(QStringLiteral("title starts at %1, not after %2").arg(title.left()).arg(start)));
        QVERIFY2(title.right() <= span(ui.item(QStringLiteral("searchAction"))).left(),
                 qPrintable(QStringLiteral("title ends at %1").arg(title.right())));
        // A resize never leaves the label drawer open.
        QVERIFY(!ui.object(QStringLiteral("labelDrawer"))->property("opened").toBool());
    }

    // Tabbing reaches the controls of each screen, and every button it reaches shows its focus.
    void focusShowsOnEveryControl_data()
    {
        QTest::addColumn<bool>("home");
        QTest::addColumn<QStringList>("reaches");
        // The controls Tab must reach: the four connect buttons, or the home actions, the task
        // list and the two destinations.
        QTest::newRow("connect screen") << false
                                        << QStringList{"gmailButton", "outlookButton", "imapToggle", "sampleButton"};
        QTest::newRow("home screen") << true << QStringList{"searchAction", "syncAction",       "disconnectAction",
                                                            "taskList",     "tasksDestination", "inboxDestination"};
    }
    void focusShowsOnEveryControl()
    {
        QFETCH(bool, home);
        QFETCH(QStringList, reaches);
        UiFixture ui;
        if (home) {
            ui.connectGmail();
            StateTestAccess::setTasks(*ui.state, {task(1, QStringLiteral("Send the deck"))});
            QTRY_VERIFY(ui.shown(QStringLiteral("taskList")));
        } else {
            QTRY_VERIFY(ui.shown(QStringLiteral("gmailButton")));
        }
        QSet<QString> reached;
        // A fixed 30 Tab presses. Each press notes which listed control holds focus and checks the
        // focused item's ring.
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(ui.view.get(), Qt::Key_Tab);
            QQuickItem *focused = ui.view->activeFocusItem();
            if (!focused)
                continue;
            for (const QString &name : reaches)
                if (ui.item(name)->hasActiveFocus())
                    reached << name;
            // Switches and check boxes show focus with the style's own halo.
            if (focused->inherits("QQuickAbstractButton") && !focused->inherits("QQuickSwitch") &&
                !focused->inherits("QQuickCheckBox")) {
                // Every other button must carry a visible child named focusRing; a failure names
                // the object and its class.
                auto *ring = focused->findChild<QQuickItem *>(QStringLiteral("focusRing"));
                QVERIFY2(ring && ring->isVisible(),
                         qPrintable(focused->objectName() + QLatin1Char(' ') + focused->metaObject()->className()));
            }
        }
        for (const QString &name : reaches)
            QVERIFY2(reached.contains(name), qPrintable(name));
    }

    // Space presses no button whose focus is not shown: a click on the connect screen leaves
    // none focused, so Space there starts nothing.
    void spaceStartsNothingUnseen()
    {
        UiFixture ui;
        ui.click(QStringLiteral("imapToggle"));
        QTRY_VERIFY(ui.shown(QStringLiteral("imapForm")));
        // Clicking segment_zoho must leave no button with keyboard focus, so the three Space
        // presses reach nothing.
        ui.click(QStringLiteral("segment_zoho"));
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(ui.view.get(), Qt::Key_Space);
        ui.settle();
        // No account, no busy sync, and the form still open.
        QVERIFY(!ui.state->session()->hasAccount());
        QVERIFY(!ui.state->sync()->busy());
        QVERIFY(ui.shown(QStringLiteral("imapForm")));
    }

    // A sheet closed with Escape gives the keyboard back to the list row it was opened from.
    void escapeReturnsToTheRow_data()
    {
        QTest::addColumn<bool>("inbox");
        QTest::addColumn<bool>("byMouse");
        QTest::newRow("task, by keys") << false << false;
        QTest::newRow("task, by click") << false << true;
        QTest::newRow("e-mail, by keys") << true << false;
        QTest::newRow("e-mail, by click") << true << true;
    }
    void escapeReturnsToTheRow()
    {
        QFETCH(bool, inbox);
        QFETCH(bool, byMouse);
        UiFixture ui;
        ui.connectGmail();
        QList<EmailMessage> mail;
        QList<Task> tasks;
        for (int i = 1; i <= 4; ++i) {
            mail << email(QStringLiteral("m%1").arg(i), QStringLiteral("Subject %1").arg(i));
            // Task ids run 4 down to 1 while descriptions run 1 to 4, each task tied to e-mail
            // m<i>.
            tasks << task(5 - i, QStringLiteral("Task %1").arg(i), false, QStringLiteral("m%1").arg(i));
        }
        StateTestAccess::setEmails(*ui.state, mail);
        StateTestAccess::setTasks(*ui.state, tasks);
        if (inbox)
            ui.click(QStringLiteral("inboxDestination"));
        const QString listName = inbox ? QStringLiteral("emailList") : QStringLiteral("taskList");
        QTRY_VERIFY(ui.shown(listName));
        QQuickItem *list = ui.item(listName);
        QTRY_COMPARE(list->property("count").toInt(), 4);
        // Row 2 is opened either by a click halfway across and 20 pixels down, or by two Down
        // presses from the focused list and then Return.
        if (byMouse) {
            QQuickItem *row = nullptr;
            QTRY_VERIFY(
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, 2)) && row);
            clickAt(ui, row, QPointF(row->width() / 2, 20));
        } else {
            // TabFocusReason makes the list take focus as if it were reached by Tab.
            list->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(ui.view.get(), Qt::Key_Down);
            QTest::keyClick(ui.view.get(), Qt::Key_Down);
            QTest::keyClick(ui.view.get(), Qt::Key_Return);
        }
        QObject *sheet = ui.object(inbox ? QStringLiteral("emailSheet") : QStringLiteral("taskDetail"));
        QTRY_VERIFY(sheet->property("opened").toBool());
        QTest::keyClick(ui.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet->property("visible").toBool());
        // Focus comes back to the list, with current index still 2.
        QTRY_VERIFY(list->hasActiveFocus());
        QCOMPARE(list->property("currentIndex").toInt(), 2);
    }

    // A hidden tab's list lets go of its rows (each key of a search would otherwise remake its
    // cards for nothing) and comes back at the row it showed.
    void hiddenTabComesBackWhereItWas()
    {
        UiFixture ui;
        QQuickItem *list = showLongInbox(ui);
        QTRY_VERIFY(list->isVisible() && list->property("count").toInt() == 80);
        const auto firstInView = [list] {
            int row = -1;
            // firstRowInView is a method on the list that returns the top row shown; it stays -1
            // if the call fails.
            QMetaObject::invokeMethod(list, "firstRowInView", Q_RETURN_ARG(int, row));
            return row;
        };
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 40), Q_ARG(int, 0)); // ListView.Beginning
        ui.view->grabWindow();
        const int shown = firstInView();
        // Accepts row 39 or later as the top row after positioning at 40.
        QVERIFY2(shown >= 39, qPrintable(QString::number(shown)));

        ui.click(QStringLiteral("tasksDestination"));
        QTRY_VERIFY(!list->isVisible());
        // The hidden list holds no model.
        QVERIFY(!list->property("model").value<QObject *>());
        ui.click(QStringLiteral("inboxDestination"));
        QTRY_VERIFY(list->isVisible() && list->property("count").toInt() == 80);
        ui.view->grabWindow();
        // Coming back shows the same top row as before.
        QCOMPARE(firstInView(), shown);
    }

    // The keyboard moves through a long list by rows, pages and ends; coming into the list by
    // Tab keeps it where it was scrolled.
    void keysMoveThroughTheList()
    {
        UiFixture ui;
        QQuickItem *list = showLongInbox(ui);
        QTRY_VERIFY(list->isVisible() && list->property("count").toInt() == 80);
        const auto current = [list] { return list->property("currentIndex").toInt(); };
        const auto inView = [list](int row) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
            // In view means the row's item lies wholly between contentY and contentY plus the
            // list's height, with 1 pixel of slack at each end.
            const double top = list->property("contentY").toDouble();
            return item && item->y() >= top - 1 && item->y() + item->height() <= top + list->height() + 1;
        };
        // Scrolled to 2000 first, then focused as if by Tab. contentY must stay at 2000, and the
        // current row must be one of those in view.
        list->setProperty("contentY", 2000);
        ui.view->grabWindow();
        list->forceActiveFocus(Qt::TabFocusReason);
        ui.view->grabWindow();
        QCOMPARE(list->property("contentY").toDouble(), 2000.0);
        QVERIFY2(inView(current()), qPrintable(QString::number(current())));

        const int before = current();
        // PageDown must move more than one row; End goes to 79, PageUp to below 78, and Home back
        // to 0.
        QTest::keyClick(ui.view.get(), Qt::Key_PageDown);
        QTRY_VERIFY(current() > before + 1);
        QTRY_VERIFY(inView(current()));
        QTest::keyClick(ui.view.get(), Qt::Key_End);
        QTRY_COMPARE(current(), 79);
        QTRY_VERIFY(inView(79));
        QTest::keyClick(ui.view.get(), Qt::Key_PageUp);
        QTRY_VERIFY(current() < 78);
        QTest::keyClick(ui.view.get(), Qt::Key_Home);
        QTRY_COMPARE(current(), 0);
        QTRY_VERIFY(inView(0));
    }

    void shortcutsOverview_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // F1 and Ctrl+? both open the shortcuts dialog, and Escape closes it.
        QTest::newRow("F1") << int(Qt::Key_F1) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+?") << int(Qt::Key_Question) << int(Qt::ControlModifier);
    }
    void shortcutsOverview()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        UiFixture ui;
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        QObject *dialog = ui.object(QStringLiteral("shortcutsDialog"));
        // Shortcuts reach the window that has the keyboard.
        ui.view->requestActivate();
        // The row fails here if the window never becomes active.
        QVERIFY(QTest::qWaitForWindowActive(ui.view.get()));
        QTest::keyClick(ui.view.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTest::keyClick(ui.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }
};

// QTEST_MAIN creates the application object and runs every private slot of TestUiViews. A slot
// ending in _data supplies the rows for the slot of the same name.
QTEST_MAIN(TestUiViews)
#include "test_ui_views.moc"
