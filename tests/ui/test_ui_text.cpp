// The rules the screens apply to texts and figures: sender names and initials, the presence
// rule, dates, the progress strip's figures, the title rule, label icons and the colour scheme.
#include "color_scheme.h"
#include "progress_figures.h"
#include "state/email_list_model.h"
#include "state/label_list_model.h"
#include "state/mail_text.h"
#include "state/task_list_model.h"

#include <QTest>

using namespace morvell;

class TestUiText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The name is the trimmed text before the first '<'. When nothing precedes the '<', the whole
    // sender is the name. The initial is the name's first character in upper case, or "?" when the
    // name is empty. For example, "e<f" gives "e" and "E", and quotes are kept as part of the
    // name.
    void senderNameAndInitial_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("name and address") << "Priya Raman <priya@x.com>"
                                          << "Priya Raman"
                                          << "P";
        QTest::newRow("address only") << "<priya@x.com>"
                                      << "<priya@x.com>"
                                      << "<";
        QTest::newRow("quoted name") << "\"Ops Team\" <ops@x.com>"
                                     << "\"Ops Team\""
                                     << "\"";
        QTest::newRow("empty") << ""
                               << ""
                               << "?";
        QTest::newRow("spaces only") << "   "
                                     << ""
                                     << "?";
        QTest::newRow("lower-case start") << "bob <b@x.com>"
                                          << "bob"
                                          << "B";
        QTest::newRow("bare address") << "carol@x.com"
                                      << "carol@x.com"
                                      << "C";
        QTest::newRow("leading spaces") << "  dave <d@x.com>"
                                        << "dave"
                                        << "D";
        QTest::newRow("angle after first character only") << "e<f"
                                                          << "e"
                                                          << "E";
    }
    void senderNameAndInitial()
    {
        QFETCH(QString, sender);
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(senderName(sender), name);
        QCOMPARE(senderInitial(sender), initial);
    }

    // A null string, an empty string and the three spellings of null shown are absent. A lone
    // space and words that merely contain "null" still count as present.
    void presence_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("present");
        QTest::newRow("none") << QString() << false;
        QTest::newRow("empty") << QStringLiteral("") << false;
        QTest::newRow("null") << "null" << false;
        QTest::newRow("NULL") << "NULL" << false;
        QTest::newRow("Null") << "Null" << false;
        QTest::newRow("one space") << " " << true;
        QTest::newRow("nullable") << "nullable" << true;
        QTest::newRow("text") << "Website" << true;
    }
    void presence()
    {
        QFETCH(QString, text);
        QFETCH(bool, present);
        QCOMPARE(Task::isPresent(text), present);
    }

    // Unlike the presence rule, only a null description gets the placeholder. The text "null" and
    // the empty string are shown as they are.
    void descriptionShownOnlyReplacesNone()
    {
        Task task;
        QCOMPARE(TaskListModel::shownDescription(task), QStringLiteral("(no description)"));
        task.description = QStringLiteral("null");
        QCOMPARE(TaskListModel::shownDescription(task), QStringLiteral("null"));
        task.description = QStringLiteral("");
        QCOMPARE(TaskListModel::shownDescription(task), QString());
    }

    // The card shows month and day only. The sheet adds the year and a 12-hour time, so midnight
    // reads 12:00 AM.
    void dates_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("sheet");
        // ICU's en_US time pattern puts a narrow no-break space before AM/PM.
        QTest::newRow("utc afternoon") << QDateTime(QDate(2026, 12, 14), QTime(15, 5), Qt::UTC) << "Dec 14"
                                       << "Dec 14, 2026 3:05\u202fPM";
        QTest::newRow("local morning") << QDateTime(QDate(2026, 1, 2), QTime(9, 7), Qt::LocalTime) << "Jan 2"
                                       << "Jan 2, 2026 9:07\u202fAM";
        QTest::newRow("midnight") << QDateTime(QDate(2025, 7, 31), QTime(0, 0), Qt::UTC) << "Jul 31"
                                  << "Jul 31, 2025 12:00\u202fAM";
    }
    void dates()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, card);
        QFETCH(QString, sheet);
        // The wall-clock value is shown as stored, whatever the machine's zone (the suite also runs
        // under far-east and far-west zones).
        QCOMPARE(shortDate(Timestamp(date)), card);
        QCOMPARE(longDate(Timestamp(date)), sheet);
    }

    void progress_data()
    {
        QTest::addColumn<int>("fetchTotal"); // -1: none announced
        QTest::addColumn<int>("emails");
        QTest::addColumn<int>("fetched");
        QTest::addColumn<int>("extracted");
        QTest::addColumn<int>("extractTotal");
        QTest::addColumn<int>("found");
        QTest::addColumn<bool>("fetching");
        QTest::addColumn<bool>("extracting");
        QTest::addColumn<double>("tokensPerSecond"); // < 0: none
        QTest::addColumn<double>("secondsPerEmail"); // < 0: none
        QTest::addColumn<double>("fetchValue");      // < 0: moving bar
        QTest::addColumn<QString>("fetchText");
        QTest::addColumn<double>("tasksValue");
        QTest::addColumn<QString>("tasksText");
        QTest::addColumn<QString>("speed");

        // Both fractions use 40 as the denominator: 10/40 gives 0.25 fetched and 4/40 gives 0.1
        // extracted, not 4 of the 10 queued. 23.6 tok/s rounds to "24 tok/s".
        QTest::newRow("10 of 40 fetched, 4 extracted") << 40 << 10 << 10 << 4 << 10 << 1 << true << true << 23.6 << -1.0
                                                       << 0.25 << "10/40" << 0.1 << "4/40 \u00b7 1 found"
                                                       << "24 tok/s";
        // With no token rate, the seconds per e-mail is shown to one decimal, so 2.34 becomes "2.3
        // s/email".
        QTest::newRow("no decoding speed") << 40 << 10 << 10 << 4 << 10 << 1 << true << true << -1.0 << 2.34 << 0.25
                                           << "10/40" << 0.1 << "4/40 \u00b7 1 found"
                                           << "2.3 s/email";
        // Fetching with no total yet gives no fetch value, which means a moving bar, plus the
        // listing text.
        QTest::newRow("listing before the total") << -1 << 0 << 0 << 0 << 0 << 0 << true << false << -1.0 << -1.0
                                                  << -1.0 << "listing\u2026" << 0.0 << "waiting\u2026"
                                                  << "";
        QTest::newRow("nothing, not fetching")
            << -1 << 0 << 0 << 0 << 0 << 0 << false << true << 30.0 << -1.0 << 0.0 << "0" << 0.0 << "waiting\u2026"
            << "30 tok/s";
        // The speeds are given, but with extracting false the speed text is empty. With no total,
        // the 5 stored e-mails serve as the denominator, so 5 extracted fills the tasks bar to
        // 1.0.
        QTest::newRow("speed only while extracting") << -1 << 5 << 0 << 5 << 5 << 2 << false << false << 30.0 << 1.0
                                                     << 0.0 << "0/5" << 1.0 << "5/5 \u00b7 2 found"
                                                     << "";
        // With 6 stored against an announced 3, the denominator rises to 6 and the value stays at
        // 1.0.
        QTest::newRow("stored beyond the announced total") << 3 << 6 << 6 << 0 << 6 << 0 << true << false << -1.0
                                                           << -1.0 << 1.0 << "6/6" << 0.0 << "0/6 \u00b7 0 found"
                                                           << "";
    }
    void progress()
    {
        QFETCH(int, fetchTotal);
        QFETCH(int, emails);
        QFETCH(int, fetched);
        QFETCH(int, extracted);
        QFETCH(int, extractTotal);
        QFETCH(int, found);
        QFETCH(bool, fetching);
        QFETCH(bool, extracting);
        QFETCH(double, tokensPerSecond);
        QFETCH(double, secondsPerEmail);
        QFETCH(double, fetchValue);
        QFETCH(QString, fetchText);
        QFETCH(double, tasksValue);
        QFETCH(QString, tasksText);
        QFETCH(QString, speed);

        ProgressInput in;
        // A negative value in the table leaves the optional unset, which stands for "none
        // announced" or "no rate".
        if (fetchTotal >= 0)
            in.fetchTotal = fetchTotal;
        in.emailCount = emails;
        in.fetchedCount = fetched;
        in.extractedCount = extracted;
        in.extractTotal = extractTotal;
        in.tasksFound = found;
        in.fetching = fetching;
        in.extracting = extracting;
        if (tokensPerSecond >= 0)
            in.tokensPerSecond = tokensPerSecond;
        if (secondsPerEmail >= 0)
            in.secondsPerEmail = secondsPerEmail;

        const ProgressRows rows = progressRows(in);
        // An unset fetch value means a moving bar, so presence is checked before the value itself.
        QCOMPARE(rows.fetchValue.has_value(), fetchValue >= 0);
        if (fetchValue >= 0)
            QCOMPARE(*rows.fetchValue, fetchValue);
        QCOMPARE(rows.fetchText, fetchText);
        QCOMPARE(rows.tasksValue, tasksValue);
        QCOMPARE(rows.tasksText, tasksText);
        QCOMPARE(rows.speedText, speed);
    }

    // Until the model is read in, the Tasks row says so instead of its counts.
    void progressWhileTheModelLoads()
    {
        ProgressInput in;
        in.fetchTotal = 40;
        in.emailCount = 10;
        in.fetchedCount = 10;
        in.fetching = true;
        // The loading text wins whether or not counts are known. It gives way to "waiting…" only
        // once loadingModel is false.
        in.loadingModel = true;
        QCOMPARE(progressRows(in).tasksText, QStringLiteral("loading model\u2026"));
        in.fetchTotal.reset();
        in.emailCount = in.fetchedCount = 0;
        QCOMPARE(progressRows(in).tasksText, QStringLiteral("loading model\u2026"));
        in.loadingModel = false;
        QCOMPARE(progressRows(in).tasksText, QStringLiteral("waiting\u2026"));
    }

    void title_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("selectedName");
        QTest::addColumn<QString>("title");
        // Tab 1 shows the selected label's name and falls back to "Inbox" when there is none. Tab
        // 0 always reads "Tasks".
        QTest::newRow("inbox tab, listed label") << 1 << "Inbox"
                                                 << "Inbox";
        QTest::newRow("inbox tab, other label") << 1 << "Receipts"
                                                << "Receipts";
        QTest::newRow("tasks tab") << 0 << "Inbox"
                                   << "Tasks";
        QTest::newRow("inbox tab, no listed label") << 1 << ""
                                                    << "Inbox";
        QTest::newRow("tasks tab, no listed label") << 0 << ""
                                                    << "Tasks";
    }
    void title()
    {
        QFETCH(int, tab);
        QFETCH(QString, selectedName);
        QFETCH(QString, title);
        QCOMPARE(LabelListModel::homeTitle(tab, selectedName), title);
    }

    void labelIcons_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("icon");
        QTest::newRow("INBOX") << "INBOX"
                               << "inbox";
        QTest::newRow("STARRED") << "STARRED"
                                 << "star_border";
        QTest::newRow("IMPORTANT") << "IMPORTANT"
                                   << "label_important_outline";
        QTest::newRow("SENT") << "SENT"
                              << "send";
        QTest::newRow("DRAFT") << "DRAFT"
                               << "drafts";
        QTest::newRow("SPAM") << "SPAM"
                              << "report_gmailerrorred";
        QTest::newRow("TRASH") << "TRASH"
                               << "delete_outline";
        // The system ids match only in upper case. Any other id, including "inbox", gets the
        // generic label icon.
        QTest::newRow("lower-case inbox") << "inbox"
                                          << "label_outline";
        QTest::newRow("user label") << "Label_12"
                                    << "label_outline";
    }
    void labelIcons()
    {
        QFETCH(QString, id);
        QFETCH(QString, icon);
        QCOMPARE(LabelListModel::iconFor(id), icon);
    }

    void schemeFollowsTheSeed_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<double>("primaryTone");
        QTest::addColumn<double>("surfaceTone");
        QTest::newRow("light") << false << 40.0 << 98.0;
        QTest::newRow("dark") << true << 80.0 << 6.0;
    }
    // The scheme is checked in LCh against the seed. The primary keeps the seed's hue within 6
    // degrees and lands near the row's lightness. The surface is near its own lightness with
    // chroma under 8. Each on-container colour is over 50 lightness away from its container. The
    // error hue sits in a band that wraps across 0 degrees.
    void schemeFollowsTheSeed()
    {
        QFETCH(bool, dark);
        QFETCH(double, primaryTone);
        QFETCH(double, surfaceTone);
        const QColor seed(0x4F, 0x46, 0xE5);
        const ColorScheme scheme = ColorScheme::fromSeed(seed, dark);
        const Lch s = toLch(seed), primary = toLch(scheme.primary), surface = toLch(scheme.surface);
        QVERIFY2(qAbs(primary.h - s.h) < 6, qPrintable(scheme.primary.name()));
        QVERIFY2(qAbs(primary.l - primaryTone) < 1.5, qPrintable(scheme.primary.name()));
        QVERIFY2(qAbs(surface.l - surfaceTone) < 1.5, qPrintable(scheme.surface.name()));
        QVERIFY(surface.c < 8);
        // Text on its container stays readable: far apart in lightness.
        QVERIFY(qAbs(toLch(scheme.onPrimaryContainer).l - toLch(scheme.primaryContainer).l) > 50);
        QVERIFY(qAbs(toLch(scheme.onErrorContainer).l - toLch(scheme.errorContainer).l) > 50);
        const double errorHue = toLch(scheme.error).h;
        QVERIFY2(errorHue < 50 || errorHue > 340, qPrintable(scheme.error.name()));
    }
};

// These are pure functions, so a QCoreApplication is enough and no GUI application is built.
QTEST_GUILESS_MAIN(TestUiText)
#include "test_ui_text.moc"
