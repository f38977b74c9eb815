// The search field over a real state and database: what the lists show as the user types, the
// matched words marked in the cards, and Escape bringing the whole lists back.
#include "state/match_marks.h"
#include "ui_fixture.h"

#include <QAbstractItemModel>

using namespace morvell;
using namespace morvell::testing;

// Qt Test runs each private slot below as a test function in declaration order, with initTestCase
// once before the rest; each test builds its own UiFixture, so no window or database is shared
// between tests.
class TestSearchView : public QObject {
    Q_OBJECT

    static QStringList shownRows(const UiFixture &ui, const QString &list)
    {
        QStringList rows;
        // A null model is turned into one marker row, so a QTRY comparison fails with a readable
        // value instead of dereferencing null.
        auto *model = ui.item(list)->property("model").value<QAbstractItemModel *>();
        if (!model)
            return {QStringLiteral("(out of sight)")};
        // Only column 0's DisplayRole is read, so rows compare by their display text in model
        // order, e.g. {"Quarterly budget", "<b>Lunch</b> & budget"} with the best match first.
        for (int row = 0; row < model->rowCount(); ++row)
            rows << model->index(row, 0).data(Qt::DisplayRole).toString();
        return rows;
    }

    // The text of a part of the card in `list` whose display text is `row`.
    static QString cardText(const UiFixture &ui, const QString &list, const QString &row, const QString &part)
    {
        QQuickItem *view = ui.item(list);
        // Only cards that exist as children of the view's contentItem are searched; a row without
        // such a child card gives the "<no card ...>" text instead.
        for (QQuickItem *card : view->property("contentItem").value<QQuickItem *>()->childItems()) {
            // Task cards are told apart by their description property and every other list's cards
            // by subject, and `row` must equal that property exactly.
            const QVariant shown = card->property(list == QLatin1String("taskList") ? "description" : "subject");
            if (shown.toString() == row) {
                QQuickItem *item = card->findChild<QQuickItem *>(part);
                // A card without a child named `part` gives an empty string, which differs from
                // the "<no card ...>" text returned when the card itself is missing.
                return item ? item->property("text").toString() : QString();
            }
        }
        return QStringLiteral("<no card %1>").arg(row);
    }

    // Key presses into the window, as a person types.
    static void typeInto(const UiFixture &ui, const char *text)
    {
        // One key click per byte of the C string, so only ASCII text is typed this way.
        for (const char *c = text; *c; ++c)
            QTest::keyClick(ui.view.get(), *c);
    }

    // Three e-mails, each dated a day earlier than the one before it, and one task per e-mail
    // linked by e-mail id; the subjects, bodies and project name give each search below something
    // different to match.
    static void store(UiFixture &ui)
    {
        // The accented subject only matches "reunion" if accents are folded, as the "accents
        // aside" row expects.
        EmailMessage trip =
            email(QStringLiteral("e1"), QStringLiteral("Réunion trip"), true, QStringLiteral("Léa Roux <lea@x.com>"));
        EmailMessage numbers = email(QStringLiteral("e2"), QStringLiteral("Quarterly budget"), true);
        // Body with ß and an umlaut, matched by the "ss for ß" spelling of the marking rows.
        numbers.body = QStringLiteral("Viele Grüße");
        numbers.date = Timestamp(numbers.date.dateTime().addDays(-1));
        // Subject holding markup and an ampersand, which the card must show escaped.
        EmailMessage lunch = email(QStringLiteral("e3"), QStringLiteral("<b>Lunch</b> & budget"), true);
        lunch.body = QStringLiteral("Sandwiches at noon");
        lunch.date = Timestamp(lunch.date.dateTime().addDays(-2));
        Task hotel = task(1, QStringLiteral("Book the hotel"), false, QStringLiteral("e1"));
        hotel.id.reset();
        Task review = task(2, QStringLiteral("Review the numbers"), false, QStringLiteral("e2"));
        review.id.reset();
        // The project name gives this task a match on "budg" beyond its e-mail, and the Tasks tab
        // later expects it as the first row.
        review.projectName = QStringLiteral("Budget 2027");
        Task order = task(3, QStringLiteral("Order sandwiches"), false, QStringLiteral("e3"));
        order.id.reset();
        // E-mails are written before the tasks that point to them, and each write is awaited
        // before the next.
        for (const EmailMessage &m : {trip, numbers, lunch})
            wait(ui.db->upsertEmail(m));
        for (const Task &t : {hotel, review, order})
            wait(ui.db->saveTask(t));
    }

private Q_SLOTS:
    // Runs once, so every fixture in this class is built after the style is set.
    void initTestCase() { useMaterialStyle(); }

    // A card marks what the index matched, and its own text never becomes markup.
    void marksMatchedWords_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("marked"); // empty: nothing to mark
        // "reunion" matches "Réunion", and the mark keeps the text's own spelling with its accent.
        QTest::newRow("accents aside") << "reunion"
                                       << "Réunion at noon"
                                       << "<b>Réunion</b> at noon";
        // Upper-case "GRUSSE" matches "Grüße", so both case and the ü/ß spellings are folded.
        QTest::newRow("ss for ß") << "GRUSSE"
                                  << "Viele Grüße"
                                  << "Viele <b>Grüße</b>";
        // "bud" is the last search word, so it matches as a word start and marks "Budget".
        QTest::newRow("last word as a start") << "plan bud"
                                              << "Budget plan"
                                              << "<b>Budget</b> <b>plan</b>";
        // Here "bud" is not the last word, so it must match a whole word and "Budget" stays
        // unmarked.
        QTest::newRow("other words whole") << "bud plan"
                                           << "Budget plan"
                                           << "Budget <b>plan</b>";
        // The text's <, >, & and quotes are escaped, and only the inserted <b> around the match is
        // real markup.
        QTest::newRow("markup stays text") << "deck"
                                           << "<i>deck</i> & \"more\""
                                           << "&lt;i&gt;<b>deck</b>&lt;/i&gt; &amp; &quot;more&quot;";
        // Quote, minus and star are not taken as search syntax; "deck" and "x" still match as
        // plain words.
        QTest::newRow("operators as words") << "\"deck\" -x*"
                                            << "deck x"
                                            << "<b>deck</b> <b>x</b>";
        // No match gives an empty result, not "Budget" unchanged.
        QTest::newRow("no match") << "zebra"
                                  << "Budget"
                                  << "";
    }
    void marksMatchedWords()
    {
        QFETCH(QString, search);
        QFETCH(QString, text);
        QFETCH(QString, marked);
        // MatchMarks is used directly, with no fixture, so these rows check the marking alone.
        QCOMPARE(MatchMarks(search).marked(text), marked);
    }

    // A card previews the start of its body on one line; when only the body held the words
    // searched for, it shows the words around them instead, marked, and the body's own markup
    // and odd characters stay text.
    void cardsPreviewTheBody_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("preview");
        // An empty search leaves the list unfiltered; the preview joins the lines and collapses
        // runs of newlines and spaces into one space.
        QTest::newRow("the body's start on one line") << ""
                                                      << "Plan"
                                                      << "Hello team,\n\n  the plan is set."
                                                      << "Hello team, the plan is set.";
        // The subject lacks "noon", so the preview comes from around the body's match, marked.
        QTest::newRow("matched in the body only") << "noon"
                                                  << "Lunch"
                                                  << "Sandwiches at noon"
                                                  << "Sandwiches at <b>noon</b>";
        // The subject already matched, so the body preview is shown plain, with no marks.
        QTest::newRow("matched in the subject") << "lunch"
                                                << "Lunch"
                                                << "Sandwiches at noon"
                                                << "Sandwiches at noon";
        // Every tag and ampersand in the body is escaped; only the matched "deck" gets a real <b>.
        QTest::newRow("the body's markup stays text")
            << "deck"
            << "Slides"
            << "<img src=x onerror=alert(1)> deck & <b>more</b>"
            << "&lt;img src=x onerror=alert(1)&gt; <b>deck</b> &amp; &lt;b&gt;more&lt;/b&gt;";
        // Control and private-use characters in the body pass through as they are, and only the
        // real match is marked.
        QTest::newRow("mark characters stay text") << "deck"
                                                   << "Slides"
                                                   << "\u0002deck\u0003 \uE000more\uE001"
                                                   << "\u0002<b>deck</b>\u0003 \uE000more\uE001";
    }
    void cardsPreviewTheBody()
    {
        QFETCH(QString, search);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, preview);
        UiFixture ui;
        EmailMessage m = email(QStringLiteral("e1"), subject, true);
        m.body = body;
        wait(ui.db->upsertEmail(m));
        // connectGmail leads to the home screen, which the homeTitle check then waits for.
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        // The e-mail was written straight to the database, so the lists are reloaded to hold it.
        wait(ui.state->lists()->reload());
        // Ctrl+2 switches to the e-mail tab, the one holding emailList.
        QTest::keyClick(ui.view.get(), Qt::Key_2, Qt::ControlModifier);
        const QString emailList = QStringLiteral("emailList");
        QTRY_COMPARE(shownRows(ui, emailList), QStringList{subject});
        // The search is set in state, not typed; filtered() turns true only for a non-empty
        // search, and the card is read after it settles.
        ui.state->search()->setText(search);
        QTRY_COMPARE(ui.state->lists()->filtered(), !search.isEmpty());
        QTRY_COMPARE(cardText(ui, emailList, subject, QStringLiteral("preview")), preview);
    }

    // Ctrl+F opens the field; what is typed filters the tab that is shown, best match first and
    // marked, or says that nothing matched; Escape clears and closes it and the whole lists come
    // back.
    void typingFiltersTheShownTab()
    {
        UiFixture ui;
        store(ui);
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("homeTitle")));
        wait(ui.state->lists()->reload());
        const QString taskList = QStringLiteral("taskList");
        const QString emailList = QStringLiteral("emailList");
        // All three stored tasks show before any search.
        QTRY_COMPARE(shownRows(ui, taskList).size(), 3);
        QVERIFY(!ui.shown(QStringLiteral("searchField")));

        // Ctrl+F shows the field with focus and hides the home title.
        QTest::keyClick(ui.view.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(ui.item(QStringLiteral("searchField"))->hasActiveFocus());
        QVERIFY(!ui.shown(QStringLiteral("homeTitle")));
        // The keys go to the window and reach the field only because it holds active focus.
        typeInto(ui, "reunion");
        // Found through its e-mail's subject.
        QTRY_COMPARE(shownRows(ui, taskList), QStringList{QStringLiteral("Book the hotel")});
        // The search stays in force when switching to the e-mail tab.
        QTest::keyClick(ui.view.get(), Qt::Key_2, Qt::ControlModifier);
        QTRY_COMPARE(shownRows(ui, emailList), QStringList{QStringLiteral("Réunion trip")});
        // The match is marked in the card with the text's own accented spelling.
        QTRY_COMPARE(cardText(ui, emailList, QStringLiteral("Réunion trip"), QStringLiteral("subject")),
                     QStringLiteral("<b>Réunion</b> trip"));

        // The subject outranks the body; the card's own markup is shown as text.
        ui.item(QStringLiteral("searchField"))->forceActiveFocus();
        // Ctrl+A selects the old search so the typed "budg" replaces it instead of adding to it.
        QTest::keyClick(ui.view.get(), Qt::Key_A, Qt::ControlModifier);
        typeInto(ui, "budg");
        // "budg" is the last and only word, so it matches "budget" as a word start in both
        // subjects, while the Réunion e-mail drops out.
        QTRY_COMPARE(shownRows(ui, emailList),
                     (QStringList{QStringLiteral("Quarterly budget"), QStringLiteral("<b>Lunch</b> & budget")}));
        // The subject's own <b> and & are escaped, and the one real <b> is around the matched
        // "budget".
        QTRY_COMPARE(cardText(ui, emailList, QStringLiteral("<b>Lunch</b> & budget"), QStringLiteral("subject")),
                     QStringLiteral("&lt;b&gt;Lunch&lt;/b&gt; &amp; <b>budget</b>"));
        // Ctrl+1 goes back to tasks; only the first row is checked, the task whose project name
        // holds "Budget".
        QTest::keyClick(ui.view.get(), Qt::Key_1, Qt::ControlModifier);
        QTRY_COMPARE(shownRows(ui, taskList).value(0), QStringLiteral("Review the numbers"));

        // A search that finds nothing says so instead of showing an empty list.
        ui.item(QStringLiteral("searchField"))->forceActiveFocus();
        QTest::keyClick(ui.view.get(), Qt::Key_A, Qt::ControlModifier);
        typeInto(ui, "zebra");
        // With nothing matched, the tasksEmpty item is shown in place of the list.
        QTRY_VERIFY(ui.shown(QStringLiteral("tasksEmpty")));
        QCOMPARE(ui.item(QStringLiteral("tasksEmpty"))->property("title").toString(),
                 QStringLiteral("No matching tasks"));

        ui.item(QStringLiteral("searchField"))->forceActiveFocus();
        // Focus goes back to the field first so Escape reaches it.
        QTest::keyClick(ui.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!ui.shown(QStringLiteral("searchField")));
        QVERIFY(ui.shown(QStringLiteral("homeTitle")));
        // Escape clears the state's search text, not only the field.
        QCOMPARE(ui.state->search()->text(), QString());
        QTRY_COMPARE(shownRows(ui, taskList).size(), 3);
        // Once the search is gone the description shows no leftover marks.
        QTRY_COMPARE(cardText(ui, taskList, QStringLiteral("Book the hotel"), QStringLiteral("description")),
                     QStringLiteral("Book the hotel"));
        QTest::keyClick(ui.view.get(), Qt::Key_2, Qt::ControlModifier);
        QTRY_COMPARE(shownRows(ui, emailList).size(), 3);

        // A home screen made while the lists hold a search shows the field with it.
        ui.state->search()->setText(QStringLiteral("hotel"));
        StateTestAccess::setAccount(*ui.state, nullptr);
        QTRY_VERIFY(ui.shown(QStringLiteral("gmailButton")));
        ui.connectGmail();
        QTRY_VERIFY(ui.shown(QStringLiteral("searchField")));
        QCOMPARE(ui.text(QStringLiteral("searchField")), QStringLiteral("hotel"));
    }
};

// QTEST_MAIN builds the application and runs the slots; the .moc include is needed because a
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestSearchView)
#include "test_search_view.moc"
