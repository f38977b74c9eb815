// Due-date words resolved against the day the e-mail was sent.
#include "email/imap/imap_message.h"
#include "extract/due_date.h"
#include "extract/extraction_text.h"
#include "extract/prompt.h"

#include <QTest>

using namespace morvell;

// Each data function below fills a table of named rows, and QtTest runs the slot of the same name
// once per row, fetching the columns with QFETCH.
class TestDueDate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every row resolves its words against the sent day. Thursday 2026-03-05 is the anchor, with
    // Friday, Saturday and Sunday the days after it. A due column left as QDate() means no day may
    // come out.
    void resolves_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QDate>("sent");
        QTest::addColumn<QDate>("due"); // invalid: no day named
        const QDate thu(2026, 3, 5);
        const QDate fri(2026, 3, 6);
        const QDate sat(2026, 3, 7);
        const QDate sun(2026, 3, 8);
        // Weekdays
        QTest::newRow("Friday in a Thursday mail is the next day") << "Friday" << thu << fri;
        QTest::newRow("by Friday EOD") << "by Friday EOD" << thu << fri;
        QTest::newRow("Friday in a Friday mail is that day") << "friday" << fri << fri;
        // Monday from Friday 6 March rolls past the weekend to 9 March.
        QTest::newRow("Monday from a Friday") << "Monday" << fri << QDate(2026, 3, 9);
        QTest::newRow("abbreviated with a time") << "Mon 17:00" << thu << QDate(2026, 3, 9);
        QTest::newRow("time first") << "5pm Friday" << thu << fri;
        // "next" skips the coming Friday: Thursday the 5th gives the 13th, not the 6th a bare
        // "Friday" gives.
        QTest::newRow("next Friday is in the following week") << "next Friday" << thu << QDate(2026, 3, 13);
        // From Sunday the 8th, "next Monday" is the very next day, the 9th, not a week later.
        QTest::newRow("next Monday from a Sunday") << "next Monday" << sun << QDate(2026, 3, 9);
        // Relative days
        QTest::newRow("tomorrow EOD") << "tomorrow EOD" << thu << fri;
        // Adding a day to 31 December crosses into the next year.
        QTest::newRow("tomorrow at the year end") << "tomorrow" << QDate(2026, 12, 31) << QDate(2027, 1, 1);
        QTest::newRow("day after tomorrow") << "the day after tomorrow" << thu << sat;
        QTest::newRow("today") << "today" << thu << thu;
        QTest::newRow("EOD alone") << "EOD" << thu << thu;
        // Three days from 30 December is 2 January of the next year.
        QTest::newRow("in 3 days across the year") << "in 3 days" << QDate(2026, 12, 30) << QDate(2027, 1, 2);
        // Two weeks are 14 days: 5 March plus 14 gives 19 March.
        QTest::newRow("within two weeks") << "within two weeks" << thu << QDate(2026, 3, 19);
        // Weeks and months
        QTest::newRow("next week is its Monday") << "next week" << thu << QDate(2026, 3, 9);
        QTest::newRow("next week from a Sunday") << "next week" << sun << QDate(2026, 3, 9);
        QTest::newRow("end of week") << "end of the week" << thu << fri;
        // From Saturday the 7th, this week's Friday has passed, so the end of the week is Friday
        // the 13th.
        QTest::newRow("end of week after Friday") << "EOW" << sat << QDate(2026, 3, 13);
        QTest::newRow("end of next week") << "end of next week" << thu << QDate(2026, 3, 13);
        // 2026 is no leap year, so February ends on the 28th.
        QTest::newRow("end of month in February") << "end of month" << QDate(2026, 2, 10) << QDate(2026, 2, 28);
        // "next month" is the first of that month, here across the year end.
        QTest::newRow("next month at the year end") << "next month" << QDate(2026, 12, 15) << QDate(2027, 1, 1);
        // Calendar dates
        QTest::newRow("by March 5") << "by March 5" << QDate(2026, 3, 1) << thu;
        // A month and day already past on the sent day move to the next year.
        QTest::newRow("March 5th after it passed is next year")
            << "March 5th" << QDate(2026, 12, 20) << QDate(2027, 3, 5);
        QTest::newRow("day month year") << "5 March 2027" << thu << QDate(2027, 3, 5);
        QTest::newRow("5th of Mar") << "the 5th of Mar" << QDate(2026, 2, 1) << thu;
        // The sent day itself still counts, so it stays in this year.
        QTest::newRow("Dec 31 sent on Dec 31") << "Dec 31" << QDate(2026, 12, 31) << QDate(2026, 12, 31);
        QTest::newRow("Jan 2 sent on Dec 31") << "Jan 2" << QDate(2026, 12, 31) << QDate(2027, 1, 2);
        // 29 February exists in neither 2026 after March nor 2027, so the first fit is 2028.
        QTest::newRow("Feb 29 waits for a leap year") << "Feb 29" << QDate(2026, 3, 1) << QDate(2028, 2, 29);
        QTest::newRow("ISO") << "2026-03-06" << thu << fri;
        QTest::newRow("month/day") << "3/6" << thu << fri;
        // A two-digit year 27 is read as 2027.
        QTest::newRow("month/day/yy") << "3/6/27" << thu << QDate(2027, 3, 6);
        // "May" followed by a day number is the month. In row 64 it is a verb and yields nothing.
        QTest::newRow("May the month") << "May 4" << thu << QDate(2026, 5, 4);
        // No day named
        QTest::newRow("May the verb") << "May I have it soon" << thu << QDate();
        QTest::newRow("vague") << "whenever you can" << thu << QDate();
        QTest::newRow("quarter") << "Q3" << thu << QDate();
        QTest::newRow("empty") << "" << thu << QDate();
        // 30 February is no real day, so an ISO-shaped string still gives no date. Row 69 is the
        // same for month 13.
        QTest::newRow("impossible ISO day") << "2026-02-30" << thu << QDate();
        QTest::newRow("impossible month/day") << "13/45" << thu << QDate();
    }

    // An empty optional is compared as QDate(), which is how the invalid column expresses "no day
    // named".
    void resolves()
    {
        QFETCH(QString, words);
        QFETCH(QDate, sent);
        QFETCH(QDate, due);
        const std::optional<QDate> resolved = resolveDueDate(words, sent);
        QCOMPARE(resolved.value_or(QDate()), due);
    }

    // The e-mail's own day is the one of the user's zone, which may differ from UTC's.
    void emailDayFollowsTheZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QDate>("tomorrow");
        QTest::newRow("Tokyo: already Friday") << QByteArray("Asia/Tokyo") << QDate(2026, 3, 6) << QDate(2026, 3, 7);
        QTest::newRow("New York: still Thursday")
            << QByteArray("America/New_York") << QDate(2026, 3, 5) << QDate(2026, 3, 6);
        QTest::newRow("UTC") << QByteArray("UTC") << QDate(2026, 3, 5) << QDate(2026, 3, 6);
    }

    // 23:30 UTC on 5 March is 08:30 on 6 March in Tokyo (+9) and 18:30 on 5 March in New York
    // (-5). "Friday" then resolves to the 6th either way: it is today for Tokyo and tomorrow for
    // New York.
    void emailDayFollowsTheZone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, day);
        QFETCH(QDate, tomorrow);
        // A trailing Z makes the timestamp UTC, so only the zone passed below decides the local
        // day.
        const Timestamp sent = Timestamp::parse(QStringLiteral("2026-03-05T23:30:00Z"));
        const QDate local = emailLocalDate(sent, QTimeZone(zone));
        QCOMPARE(local, day);
        QCOMPARE(resolveDueDate(QStringLiteral("tomorrow"), local).value_or(QDate()), tomorrow);
        // A weekday lands on the same Friday from either side of midnight.
        QCOMPARE(resolveDueDate(QStringLiteral("Friday"), local).value_or(QDate()), QDate(2026, 3, 6));
    }

    // "Tomorrow" is counted on the sender's calendar when the Date header names their offset,
    // wherever the e-mail is read; the prompt's Date line shows that same day.
    void sendersDayDecides_data()
    {
        QTest::addColumn<QByteArray>("dateHeader");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QDate>("tomorrow");
        // Each header pairs the sender's local day with its next day. Several are on the other
        // side of midnight in UTC. Tokyo Monday 08:00 +0900 is Sunday 23:00 UTC. New York Sunday
        // 20:00 -0500 is Monday 01:00 UTC. India Monday 00:10 +0530 is Sunday 18:40 UTC.
        const QDate sun(2026, 3, 1), mon(2026, 3, 2), tue(2026, 3, 3);
        QTest::newRow("Tokyo Monday 08:00, Sunday in UTC")
            << QByteArray("Mon, 02 Mar 2026 08:00:00 +0900") << mon << tue;
        QTest::newRow("Tokyo Sunday 23:59") << QByteArray("Sun, 01 Mar 2026 23:59:00 +0900") << sun << mon;
        QTest::newRow("New York Sunday 20:00, Monday in UTC")
            << QByteArray("Sun, 01 Mar 2026 20:00:00 -0500") << sun << mon;
        QTest::newRow("New York Monday 00:01") << QByteArray("Mon, 02 Mar 2026 00:01:00 -0500") << mon << tue;
        QTest::newRow("India Monday 00:10, Sunday in UTC")
            << QByteArray("Mon, 02 Mar 2026 00:10:00 +0530") << mon << tue;
        QTest::newRow("Kiritimati Monday 01:00, Sunday in UTC")
            << QByteArray("Mon, 02 Mar 2026 01:00:00 +1400") << mon << tue;
        QTest::newRow("UTC Sunday 23:30") << QByteArray("Sun, 01 Mar 2026 23:30:00 +0000") << sun << mon;
    }

    // The message is parsed as the IMAP path would, then stored and read back, so the sender's
    // offset must survive the round trip through toMap and fromMap.
    void sendersDayDecides()
    {
        QFETCH(QByteArray, dateHeader);
        QFETCH(QDate, day);
        QFETCH(QDate, tomorrow);
        const Account account(MailProvider::gmail, QStringLiteral("me@x.example"), QStringLiteral("pw"));
        const QByteArray raw = "From: Kenji <kenji@x.example>\r\nSubject: Report\r\nDate: " + dateHeader +
                               "\r\n\r\nPlease send the report tomorrow.\r\n";
        const EmailMessage parsed = imapEmailMessage(account, raw, QStringLiteral("1"));
        // As stored in the database and read back.
        const EmailMessage stored = EmailMessage::fromMap(parsed.toMap());
        QCOMPARE(stored.date, parsed.date);
        // The reader's zone is varied across offsets from -10 to +14, and the day must not move
        // with it. Kiritimati and Honolulu lie on opposite sides of UTC.
        for (const QByteArray zone :
             {"UTC", "Asia/Tokyo", "America/New_York", "Pacific/Honolulu", "Pacific/Kiritimati"}) {
            QCOMPARE(emailLocalDate(stored.date, QTimeZone(zone)), day);
        }
        // resolvedDueOn takes the stored timestamp rather than a day, so it must use the same
        // sender's day as emailLocalDate.
        QCOMPARE(resolvedDueOn(QStringLiteral("tomorrow"), stored.date), tomorrow);
        // The Date line of the extraction text must carry that same day, so that the model and the
        // resolver agree.
        QVERIFY(extractionText(stored).contains(QStringLiteral("\nDate: ") + formatDateContext(day) +
                                                QStringLiteral("\n")));
    }

    // A stored row with the sender's offset gives the sender's day from the text alone, in
    // whatever zone the suite runs: a backlog read after a move, or extracted again, keeps it.
    void storedOffsetGivesTheSendersDay_data()
    {
        // Stored text is a local time followed by the sender's offset in brackets. The day is read
        // from the local part, so 00:30 at +09:00 is still 1 May even though it is 30 April in
        // UTC.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QDate>("day");
        QTest::newRow("Tokyo afternoon") << "2024-05-01T16:00:00.000[+09:00]" << QDate(2024, 5, 1);
        QTest::newRow("Tokyo just after midnight") << "2024-05-01T00:30:00.000[+09:00]" << QDate(2024, 5, 1);
        QTest::newRow("New York late evening") << "2024-05-01T23:30:00.000[-04:00]" << QDate(2024, 5, 1);
    }

    void storedOffsetGivesTheSendersDay()
    {
        QFETCH(QString, stored);
        QFETCH(QDate, day);
        // Because the row is built from text alone, the zone the suite runs in cannot shift the
        // result.
        const EmailMessage email = storedEmail(stored);
        QCOMPARE(emailLocalDate(email.date), day);
        QCOMPARE(resolvedDueOn(QStringLiteral("tomorrow"), email.date), day.addDays(1));
        QVERIFY2(extractionText(email).contains(QStringLiteral("\nDate: Wednesday, 2024-05-01\n")),
                 qPrintable(extractionText(email)));
    }

    // Without the sender's offset (a Date header that says "-0000", older rows) the day is the
    // one of the local time stored, which is the reader's.
    void withoutTheOffsetTheReadersDayHolds()
    {
        const Account account(MailProvider::gmail, QStringLiteral("me@x.example"), QStringLiteral("pw"));
        // A "-0000" zone in a Date header gives the time in UTC while saying nothing of the
        // sender's own zone. The parse therefore keeps no sender offset, and the value is not
        // marked as UTC either.
        const EmailMessage unknown =
            imapEmailMessage(account, "Subject: Report\r\nDate: Sun, 01 Mar 2026 23:00:00 -0000\r\n\r\nTomorrow.\r\n",
                             QStringLiteral("1"));
        QVERIFY(!unknown.date.senderOffset());
        QVERIFY(!unknown.date.isUtc());
        // The round trip through the database must not invent an offset.
        const EmailMessage stored = EmailMessage::fromMap(unknown.toMap());
        QVERIFY(!stored.date.senderOffset());
        // 23:00 UTC on the clock of the zone the suite runs in: Monday east of UTC+1.
        const QDate readersDay = QDateTime(QDate(2026, 3, 1), QTime(23, 0), Qt::UTC).toLocalTime().date();
        QCOMPARE(emailLocalDate(stored.date), readersDay);
        QCOMPARE(resolvedDueOn(QStringLiteral("tomorrow"), stored.date), readersDay.addDays(1));
        QVERIFY2(extractionText(stored).contains(QStringLiteral("\nDate: ") + formatDateContext(readersDay) +
                                                 QStringLiteral("\n")),
                 qPrintable(extractionText(stored)));

        // An older row: local time text, its own day in any zone.
        const EmailMessage older = storedEmail(QStringLiteral("2026-03-01T23:00:00.000"));
        QCOMPARE(emailLocalDate(older.date), QDate(2026, 3, 1));
        QCOMPARE(resolvedDueOn(QStringLiteral("tomorrow"), older.date), QDate(2026, 3, 2));
        QVERIFY(extractionText(older).contains(QStringLiteral("\nDate: Sunday, 2026-03-01\n")));
    }

private:
    // An e-mail as the database gives it back with `date` in its date column.
    static EmailMessage storedEmail(const QString &date)
    {
        // Only the keys listed here are given. The id and account texts follow the shape the other
        // tests use.
        return EmailMessage::fromMap({{QStringLiteral("id"), QStringLiteral("me@x.example:1")},
                                      {QStringLiteral("account"), QStringLiteral("gmail:me@x.example")},
                                      {QStringLiteral("sender"), QStringLiteral("Kenji <kenji@x.example>")},
                                      {QStringLiteral("subject"), QStringLiteral("Report")},
                                      {QStringLiteral("body"), QStringLiteral("Please send the report tomorrow.")},
                                      {QStringLiteral("date"), date}});
    }
};

// Runs the suite with a core application only, since no widgets are needed.
QTEST_GUILESS_MAIN(TestDueDate)
#include "test_due_date.moc"
