/*
 * Checks the record types against their stored map form: account labels and provider names, how
 * Timestamp parses and writes UTC, local, offset and sender-clock times, EmailMessage and Task
 * round trips through RecordMap, the defaults fromMap fills in, and the errors that name a bad
 * column. sampleMessage gives one fixed message and messageRow its map, which the fromMap tests
 * change one key at a time. Tests whose expected texts depend on the local zone set it with
 * LocalZone for their duration, so they hold whatever zone the suite runs in.
 */
#include "core/errors.h"
#include "models/account.h"
#include "models/email_message.h"
#include "models/task.h"
#include "support/local_zone.h"

#include <QTest>
#include <QTimeZone>

using namespace morvell;

namespace {
// html, label, messageId and extracted are left at their defaults; emailMapForm checks that html
// and message_id are written as null. The date is UTC with milliseconds.
EmailMessage sampleMessage()
{
    EmailMessage m;
    m.id = QStringLiteral("a@x.com:17");
    m.account = QStringLiteral("gmail:a@x.com");
    m.sender = QStringLiteral("Ann <ann@x.com>");
    m.subject = QStringLiteral("Report");
    m.body = QStringLiteral("Please send the report.");
    m.date = Timestamp::parse(QStringLiteral("2024-03-05T09:07:03.250Z"));
    return m;
}

// Returns a new map on each call, so a test can change a key without touching another test's row.
RecordMap messageRow()
{
    return sampleMessage().toMap();
}
} // namespace

class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accountKey()
    {
        Account account(MailProvider::outlook);
        // With no e-mail set, the provider name also stands in for the address.
        QCOMPARE(account.label(), QStringLiteral("outlook:outlook"));
        account.email = QStringLiteral("me@contoso.com");
        QCOMPARE(account.label(), QStringLiteral("outlook:me@contoso.com"));
        QCOMPARE(providerDebugText(MailProvider::gmailApi), QStringLiteral("MailProvider.gmailApi"));
        QCOMPARE(providerFromName(QStringLiteral("zoho")), std::optional(MailProvider::zoho));
        // Names are matched case-sensitively: "Zoho" is no provider.
        QCOMPARE(providerFromName(QStringLiteral("Zoho")), std::nullopt);
    }

    void dateText_data()
    {
        // Columns: the text parsed, the text toIso8601 writes back, whether the time is UTC, and
        // the microseconds past the millisecond (250123 gives 123).
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<int>("micro");

        QTest::newRow("utc, milliseconds") << "2024-03-05T09:07:03.250Z"
                                           << "2024-03-05T09:07:03.250Z" << true << 0;
        QTest::newRow("utc, microseconds") << "2024-03-05T09:07:03.250123Z"
                                           << "2024-03-05T09:07:03.250123Z" << true << 123;
        QTest::newRow("local, milliseconds") << "2024-03-05T09:07:03.250"
                                             << "2024-03-05T09:07:03.250" << false << 0;
        QTest::newRow("local, microseconds") << "2024-03-05T09:07:03.000001"
                                             << "2024-03-05T09:07:03.000001" << false << 1;
        // A missing fraction is written as .000, and a missing seconds field as :00 (next row).
        QTest::newRow("local, no fraction") << "2024-03-05T09:07:03"
                                            << "2024-03-05T09:07:03.000" << false << 0;
        QTest::newRow("space separator") << "2024-03-05 09:07"
                                         << "2024-03-05T09:07:00.000" << false << 0;
        QTest::newRow("date only") << "2024-03-05"
                                   << "2024-03-05T00:00:00.000" << false << 0;
        // The offset is taken away to reach UTC: 09:07:03 at +02:00 is 07:07:03Z.
        QTest::newRow("offset to utc") << "2024-03-05T09:07:03+02:00"
                                       << "2024-03-05T07:07:03.000Z" << true << 0;
        // At -0130 the time moves forward instead: 23:30 plus 1 h 30 min is 01:00 on the next day.
        QTest::newRow("negative offset") << "2024-03-05T23:30:00-0130"
                                         << "2024-03-06T01:00:00.000Z" << true << 0;
        // Digits past the sixth are dropped, not rounded: .1234567 becomes .123456, where rounding
        // would give .123457.
        QTest::newRow("fraction beyond micros") << "2024-03-05T09:07:03.1234567Z"
                                                << "2024-03-05T09:07:03.123456Z" << true << 456;
        QTest::newRow("short fraction") << "2024-03-05T09:07:03.5Z"
                                        << "2024-03-05T09:07:03.500Z" << true << 0;
    }

    void dateText()
    {
        QFETCH(QString, input);
        QFETCH(QString, written);
        QFETCH(bool, utc);
        QFETCH(int, micro);
        const Timestamp t = Timestamp::parse(input);
        QCOMPARE(t.isUtc(), utc);
        QCOMPARE(t.microsecond(), micro);
        QCOMPARE(t.toIso8601(), written);
        // Every row is also a round trip: the written text must parse back to an equal Timestamp.
        QCOMPARE(Timestamp::parse(t.toIso8601()), t);
    }

    void dateTextRejected_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << "";
        QTest::newRow("words") << "yesterday";
        QTest::newRow("month 13") << "2024-13-01T00:00:00";
        QTest::newRow("rfc 2822") << "Tue, 5 Mar 2024 09:07:03 +0000";
        // Text after the Z makes the whole value invalid instead of being ignored.
        QTest::newRow("trailing text") << "2024-03-05T09:07:03Zx";
        // The stored form's own shape with a value that is no date or time.
        QTest::newRow("stored form, Feb 30") << "2026-02-30T10:00:00.000";
        QTest::newRow("stored form, hour 25") << "2024-03-05T25:00:00.000Z";
        QTest::newRow("stored form, sign in a field") << "2024-03-05T09:-7:03.250";
        QTest::newRow("stored form, other zone letter") << "2024-03-05T09:07:03.250X";
    }

    void dateTextRejected()
    {
        QFETCH(QString, input);
        // Each row must throw Failure rather than return an invalid Timestamp.
        QVERIFY_THROWS_EXCEPTION(Failure, Timestamp::parse(input));
    }

    // A date-time with an offset or a zone (as GMime and Qt's own parsers give) is written as the
    // same instant in UTC, not as its wall time taken for local time.
    void offsetAndZoneTimesKeepTheirInstant_data()
    {
        QTest::addColumn<QDateTime>("dateTime");
        QTest::addColumn<QString>("written");
        // +05:30 is 19,800 seconds, so 09:07:03 there is 03:37:03 in UTC.
        QTest::newRow("offset +05:30") << QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3), Qt::OffsetFromUTC,
                                                    5 * 3600 + 1800)
                                       << "2024-03-05T03:37:03.000Z";
        // New York is at -04:00 in July, so noon there is 16:00 in UTC.
        QTest::newRow("zone New York") << QDateTime(QDate(2024, 7, 1), QTime(12, 0), QTimeZone("America/New_York"))
                                       << "2024-07-01T16:00:00.000Z";
        QTest::newRow("UTC stays") << QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC) << "2024-03-05T09:00:00.000Z";
    }

    void offsetAndZoneTimesKeepTheirInstant()
    {
        QFETCH(QDateTime, dateTime);
        QFETCH(QString, written);
        const Timestamp t(dateTime);
        QCOMPARE(t.toIso8601(), written);
        // QDateTime equality compares instants, so the UTC value read back equals the offset or
        // zone value it was built from.
        QCOMPARE(Timestamp::parse(t.toIso8601()).dateTime(), dateTime);
        // A local time is kept as local time.
        const QDateTime local(QDate(2024, 3, 5), QTime(9, 7, 3), Qt::LocalTime);
        QCOMPARE(Timestamp(local).toIso8601(), QStringLiteral("2024-03-05T09:07:03.000"));
    }

    // A text with the sender's offset is the sender's clock: one instant and one sender's day in
    // whatever zone the suite runs, read as local time like the other rows, and written again as
    // the same text, also from a source's local time and offset.
    void senderClockText_data()
    {
        // The bracketed offset after a local-form text is the sender's clock. Tokyo at 16:00 with
        // +09:00 is 07:00 in UTC on the same day.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("instant");
        QTest::addColumn<QDate>("senderDay");
        QTest::newRow("Tokyo afternoon") << "2024-05-01T16:00:00.000[+09:00]"
                                         << QDateTime(QDate(2024, 5, 1), QTime(7, 0), Qt::UTC) << QDate(2024, 5, 1);
        // 00:30 at +09:00 is 15:30 UTC on the previous day, but the sender's day stays 1 May.
        QTest::newRow("Tokyo just after midnight, the day before in UTC")
            << "2024-05-01T00:30:00.000[+09:00]" << QDateTime(QDate(2024, 4, 30), QTime(15, 30), Qt::UTC)
            << QDate(2024, 5, 1);
        // 21:30 at -04:00 is 01:30 UTC on the next day; the sender's day is still 1 May.
        QTest::newRow("New York evening, the next day in UTC")
            << "2024-05-01T21:30:00.000[-04:00]" << QDateTime(QDate(2024, 5, 2), QTime(1, 30), Qt::UTC)
            << QDate(2024, 5, 1);
        // 00:10 minus 5 h 30 min is 18:40 UTC on 30 April, and the six fraction digits survive the
        // round trip.
        QTest::newRow("India, microseconds")
            << "2024-05-01T00:10:00.000042[+05:30]" << QDateTime(QDate(2024, 4, 30), QTime(18, 40), Qt::UTC)
            << QDate(2024, 5, 1);
    }

    void senderClockText()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, instant);
        QFETCH(QDate, senderDay);
        const Timestamp t = Timestamp::parse(text);
        QVERIFY(!t.isUtc());
        QCOMPARE(t.dateTime().toUTC(), instant);
        // senderDate is the date on the sender's clock, not the local or the UTC date.
        QCOMPARE(t.senderDate(), senderDay);
        QCOMPARE(t.toIso8601(), text);
        QCOMPARE(Timestamp::parse(t.toIso8601()), t);
        // The same time built the way a source delivers it: the instant as local time with its
        // microseconds, then the parsed sender offset attached.
        const Timestamp fetched =
            Timestamp(instant.toLocalTime(), t.microsecond()).withSenderOffset(t.senderOffset().value_or(0));
        QCOMPARE(fetched.toIso8601(), text);
        QCOMPARE(fetched, t);
    }

    // A local text the clocks of the current zone skipped (written in another zone, or before the
    // rules changed) still reads, as far past the jump as it was into the gap.
    void localTextInADaylightSavingGap_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("stored form") << "2026-03-29T02:30:00.000";
        QTest::newRow("general form") << "2026-03-29 02:30";
    }

    void localTextInADaylightSavingGap()
    {
        QFETCH(QString, text);
        const testing::LocalZone berlin("Europe/Berlin"); // 02:00 became 03:00 on 29 March 2026
        const Timestamp t = Timestamp::parse(text);
        QVERIFY(t.isValid());
        QVERIFY(!t.isUtc());
        // 02:30 did not exist in Berlin that day. The parse moves it forward by the length of the
        // gap, one hour, to 03:30 local time, which is 01:30 UTC at summer time's +02:00.
        QCOMPARE(t.dateTime().toUTC(), QDateTime(QDate(2026, 3, 29), QTime(1, 30), Qt::UTC));
        QCOMPARE(t.toIso8601(), QStringLiteral("2026-03-29T03:30:00.000"));
        // The same text stored as a message's date column reads to the same Timestamp through
        // EmailMessage::fromMap.
        RecordMap row = messageRow();
        row.insert(QStringLiteral("date"), text);
        QCOMPARE(EmailMessage::fromMap(row).date, t);
    }

    // RFC 3339 with the offset of the clock written: the sender's, UTC's, or the local zone's.
    void rfc3339_data()
    {
        // UTC is written as +00:00 rather than Z, and a local time gets the Berlin offset of that
        // day: +02:00 in July and +01:00 in January.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("rfc3339");
        QTest::newRow("sender's offset") << "2026-12-14T08:00:00.000[+01:00]"
                                         << "2026-12-14T08:00:00.000+01:00";
        QTest::newRow("sender west of UTC, microseconds") << "2026-12-14T23:30:00.000250[-05:00]"
                                                          << "2026-12-14T23:30:00.000250-05:00";
        QTest::newRow("UTC") << "2024-03-05T09:07:03.250Z"
                             << "2024-03-05T09:07:03.250+00:00";
        QTest::newRow("local, Berlin summer") << "2024-07-01T12:00:00.000"
                                              << "2024-07-01T12:00:00.000+02:00";
        QTest::newRow("local, Berlin winter") << "2024-01-01T12:00:00.000"
                                              << "2024-01-01T12:00:00.000+01:00";
    }

    void rfc3339()
    {
        QFETCH(QString, text);
        QFETCH(QString, rfc3339);
        const testing::LocalZone berlin("Europe/Berlin");
        const Timestamp t = Timestamp::parse(text);
        QCOMPARE(t.toRfc3339(), rfc3339);
        // Qt's own ISO parser reads the written text back to the same instant.
        QCOMPARE(QDateTime::fromString(rfc3339, Qt::ISODateWithMs), t.dateTime());
    }

    // An invalid time has no text: writing it fails instead of storing something no reload can
    // read.
    void invalidTimeHasNoText()
    {
        // A default-constructed Timestamp is invalid, so writing it throws; a message carrying an
        // invalid date cannot be turned into a map either.
        QVERIFY_THROWS_EXCEPTION(Failure, Timestamp().toIso8601());
        EmailMessage m = sampleMessage();
        m.date = Timestamp(QDateTime());
        QVERIFY_THROWS_EXCEPTION(Failure, m.toMap());
    }

    void microsecondsSinceEpoch()
    {
        // 1709629623250123 is 1,709,629,623 seconds plus 250,123 microseconds after the epoch,
        // which is 2024-03-05T09:07:03.250123Z.
        const Timestamp t = Timestamp::fromMicrosecondsSinceEpoch(1709629623250123, true);
        QCOMPARE(t.toIso8601(), QStringLiteral("2024-03-05T09:07:03.250123Z"));
        QCOMPARE(t.microsecondsSinceEpoch(), 1709629623250123);
        // Minus one microsecond lands on the previous second, with the fraction at .999999, so the
        // fraction is never negative.
        QCOMPARE(Timestamp::fromMicrosecondsSinceEpoch(-1, true).toIso8601(),
                 QStringLiteral("1969-12-31T23:59:59.999999Z"));
    }

    void emailMapForm()
    {
        EmailMessage m = sampleMessage();
        RecordMap map = m.toMap();
        // The keys come in a fixed column order, which this comparison checks; html and message_id
        // are present as null rather than left out, and extracted is written as the integer 0.
        QCOMPARE(map.keys(), QStringList({"id", "account", "sender", "subject", "body", "html", "label", "date",
                                          "extracted", "message_id"}));
        QVERIFY(map.contains(QStringLiteral("html")));
        QVERIFY(map.value(QStringLiteral("html")).isNull());
        QVERIFY(map.value(QStringLiteral("message_id")).isNull());
        QCOMPARE(map.value(QStringLiteral("date")).toString(), QStringLiteral("2024-03-05T09:07:03.250Z"));
        QCOMPARE(map.value(QStringLiteral("extracted")), QVariant(0));

        m.html = QStringLiteral("<p>hi</p>");
        m.extracted = true;
        m.label = QStringLiteral("STARRED");
        m.date = Timestamp::parse(QStringLiteral("2024-03-05T10:00:00.000042"));
        m.messageId = QStringLiteral("abc@example.com");
        // With every field set the map survives a round trip, and a date without a Z stays local
        // with its microseconds.
        const EmailMessage back = EmailMessage::fromMap(m.toMap());
        QCOMPARE(back.toMap(), m.toMap());
        QVERIFY(!back.date.isUtc());
        QCOMPARE(back.date.toIso8601(), QStringLiteral("2024-03-05T10:00:00.000042"));
    }

    void emailFromMapRules_data()
    {
        // drop removes the key from the row; otherwise value replaces it. A null or missing label
        // reads as INBOX, and extracted is true only for 1: 2, null and missing all read as false.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("extracted");

        QTest::newRow("label null") << "label" << QVariant() << false << "INBOX" << false;
        QTest::newRow("label missing") << "label" << QVariant() << true << "INBOX" << false;
        QTest::newRow("extracted 1") << "extracted" << QVariant(1) << false << "INBOX" << true;
        QTest::newRow("extracted 2") << "extracted" << QVariant(2) << false << "INBOX" << false;
        QTest::newRow("extracted null") << "extracted" << QVariant() << false << "INBOX" << false;
        QTest::newRow("extracted missing") << "extracted" << QVariant() << true << "INBOX" << false;
    }

    void emailFromMapRules()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, drop);
        QFETCH(QString, label);
        QFETCH(bool, extracted);
        RecordMap row;
        const RecordMap full = messageRow();
        // The row is rebuilt key by key, so the tested key is either left out or replaced while
        // the others keep their order.
        for (const auto &[k, v] : full.entries()) {
            if (k != key)
                row.insert(k, v);
            else if (!drop)
                row.insert(k, value);
        }
        QCOMPARE(row.contains(key), !drop);
        const EmailMessage m = EmailMessage::fromMap(row);
        QCOMPARE(m.label, label);
        QCOMPARE(m.extracted, extracted);
    }

    void emailFromMapErrorsNameTheColumn_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // Each row puts one bad value in one column. The text "1" in extracted is refused even
        // though the integer 1 is accepted.
        QTest::newRow("id missing") << "id" << QVariant();
        QTest::newRow("sender not text") << "sender" << QVariant(5);
        QTest::newRow("date not iso") << "date" << QVariant(QStringLiteral("5 March"));
        QTest::newRow("extracted text") << "extracted" << QVariant(QStringLiteral("1"));
    }

    void emailFromMapErrorsNameTheColumn()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        RecordMap row = messageRow();
        row.insert(key, value);
        try {
            EmailMessage::fromMap(row);
            QFAIL("no error");
        } catch (const Failure &e) {
            // The column's name must appear in double quotes in the error message.
            QVERIFY2(e.message().contains(QLatin1Char('"') + key + QLatin1Char('"')), qPrintable(e.message()));
        }
    }

    void taskMapForm()
    {
        Task t;
        t.emailId = QStringLiteral("a@x.com:17");
        t.account = QStringLiteral("gmail:a@x.com");
        t.isTask = true;
        t.description = QStringLiteral("Send the report");
        t.dueDate = QStringLiteral("Friday");
        RecordMap map = t.toMap();
        // Without an id the map starts at email_id, project_name and due_on are null, and is_task
        // is written as 1.
        QCOMPARE(map.keys(), QStringList({"email_id", "account", "is_task", "description", "project_name", "assignee",
                                          "assigner", "due_date", "done", "due_on"}));
        QVERIFY(map.value(QStringLiteral("project_name")).isNull());
        QVERIFY(map.value(QStringLiteral("due_on")).isNull());
        QCOMPARE(map.value(QStringLiteral("is_task")), QVariant(1));

        t.id = 42;
        t.done = true;
        t.dueOn = QDate(2026, 3, 6);
        map = t.toMap();
        // Once id is set it becomes the first key, and due_on is written as an ISO date text.
        QCOMPARE(map.keys().first(), QStringLiteral("id"));
        QCOMPARE(map.value(QStringLiteral("due_on")), QVariant(QStringLiteral("2026-03-06")));
        const Task back = Task::fromMap(map);
        QCOMPARE(back.id, std::optional<qint64>(42));
        QCOMPARE(back.dueOn, QDate(2026, 3, 6));
        QVERIFY(back.done && back.isTask);
        QCOMPARE(back.toMap(), map);
        QVERIFY(back.projectName.isNull());

        // A day another tool left unreadable is only unknown: the words beside it stay.
        RecordMap odd = map;
        odd.insert(QStringLiteral("due_on"), QStringLiteral("next Friday"));
        QVERIFY(!Task::fromMap(odd).dueOn.isValid());
        QCOMPARE(Task::fromMap(odd).dueDate, QStringLiteral("Friday"));

        // An id given as text is refused instead of being converted.
        map.insert(QStringLiteral("id"), QStringLiteral("42"));
        QVERIFY_THROWS_EXCEPTION(Failure, Task::fromMap(map));
    }

    void taskFromExtraction()
    {
        // A map with only is_task false gives a record whose text fields are all null, with done
        // false and no id; account and email id come from the arguments.
        const Task fallback =
            Task::fromExtraction({{QStringLiteral("is_task"), false}}, QStringLiteral("k"), QStringLiteral("e"));
        QVERIFY(!fallback.isTask && !fallback.done && !fallback.id);
        QVERIFY(fallback.description.isNull() && fallback.projectName.isNull() && fallback.assignee.isNull() &&
                fallback.assigner.isNull() && fallback.dueDate.isNull());
        QCOMPARE(fallback.account, QStringLiteral("k"));
        QCOMPARE(fallback.emailId, QStringLiteral("e"));

        const Task full = Task::fromExtraction({{QStringLiteral("is_task"), true},
                                                {QStringLiteral("description"), QStringLiteral("Book rooms")},
                                                {QStringLiteral("assignee"), QStringLiteral("Bo")},
                                                {QStringLiteral("due_date"), QVariant()}},
                                               QStringLiteral("k"), QStringLiteral("e"));
        QVERIFY(full.isTask);
        QCOMPARE(full.description, QStringLiteral("Book rooms"));
        QCOMPARE(full.assignee, QStringLiteral("Bo"));
        // A null due_date stays null rather than becoming an empty text.
        QVERIFY(full.dueDate.isNull());

        // is_task must be a boolean and assignee must be text: "yes" and 3 each throw Failure.
        QVERIFY_THROWS_EXCEPTION(Failure,
                                 Task::fromExtraction({{QStringLiteral("is_task"), QStringLiteral("yes")}}, {}, {}));
        QVERIFY_THROWS_EXCEPTION(
            Failure,
            Task::fromExtraction({{QStringLiteral("is_task"), true}, {QStringLiteral("assignee"), 3}}, {}, {}));
    }
};

// No GUI application object is needed here, unlike in the startup suite.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
