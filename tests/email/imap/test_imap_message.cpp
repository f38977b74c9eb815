// A fetched message's bytes to its record: MIME structure, charsets, transfer encodings,
// encoded words, addresses, dates and the fallbacks for missing headers, one fixture per case.
#include "email/imap/imap_message.h"
#include "email/imap/imap_mime.h"
#include "support/fixture.h"

#include <QTest>

using namespace morvell;
using morvell::testing::fixture;

// Qt Test fixture that feeds stored message fixtures, or bare Date lines, through imapEmailMessage
// and mime::decodeDate and checks the decoded record field by field. Each data function adds rows
// that QTest runs one at a time through the test slot of the same name without the suffix. The
// only shared state is the constant gmail account, which fixes the prefix of every message id and
// the account key. The slots depend on no order between them, because each builds its own input
// and keeps nothing.
class TestImapMessage : public QObject {
    Q_OBJECT

    const Account m_account{MailProvider::gmail, QStringLiteral("me@example.com")};

private Q_SLOTS:
    // `date` is the Date header in UTC; none: the time of the fetch (no arrival time given).
    void decodesEachFixture_data()
    {
        // Each row below streams its five values in this column order; a row with a missing or
        // misordered value fails when QTest runs it, not when it compiles.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::newRow("multipart/alternative takes the plain part") << "alternative.eml"
                                                                    << "2026-12-07T08:15:00Z"
                                                                    << "Alice Example <alice@example.com>"
                                                                    << "Quarterly report"
                                                                    << "Please send the quarterly report by Friday.";
        // Tags are removed, but entities such as &amp; and &nbsp; are expected to stay as literal
        // text in the body.
        QTest::newRow("HTML only: tags stripped, entities kept") << "html-only.eml"
                                                                 << "2026-12-06T08:00:00Z"
                                                                 << "Newsletter <news@example.com>"
                                                                 << "HTML only"
                                                                 << "Fish &amp; chips on Friday &nbsp;night";
        QTest::newRow("quoted-printable")
            << "quoted-printable.eml"
            << "2026-12-05T12:00:00Z"
            << "Carol <carol@example.com>"
            << "Quoted-printable"
            << QString::fromUtf8("Café meeting moved to a very long line that is soft-wrapped by the encoder = done.");
        QTest::newRow("base64") << "base64.eml"
                                << "2026-12-04T12:00:00Z"
                                << "Dave <dave@example.com>"
                                << "Base64 body" << QString::fromUtf8("Grüße aus Köln – see you soon.");
        QTest::newRow("ISO-8859-1") << "latin1.eml"
                                    << "2026-12-03T12:00:00Z"
                                    << "Eve <eve@example.com>"
                                    << "Latin-1" << QString::fromUtf8("Déjà vu à la carte.");
        QTest::newRow("windows-1252") << "windows-1252.eml"
                                      << "2026-12-02T12:00:00Z"
                                      << "Frank <frank@example.com>"
                                      << "Windows-1252" << QString::fromUtf8("“Budget” is 5€ – approved.");
        QTest::newRow("encoded words") << "encoded-subject.eml"
                                       << "2026-12-01T12:00:00Z" << QString::fromUtf8("Grégoire <gregoire@example.com>")
                                       << QString::fromUtf8("Rendez-vous ✓ café") << "Encoded words in the header.";
        // An empty date selects the fallback branch of the test, which accepts any time within the
        // span of the decoding call.
        QTest::newRow("missing Date") << "no-date.eml"
                                      << ""
                                      << "Heidi <heidi@example.com>"
                                      << "No date"
                                      << "This message has no Date header.";
        // A missing Subject header gets the placeholder, while the next row, whose header is
        // present but empty, keeps an empty, non-null subject.
        QTest::newRow("missing Subject") << "no-subject.eml"
                                         << "2026-11-30T12:00:00Z"
                                         << "Ivan <ivan@example.com>"
                                         << "(no subject)"
                                         << "No subject header at all.";
        QTest::newRow("empty Subject stays empty") << "empty-subject.eml"
                                                   << "2026-11-29T12:00:00Z"
                                                   << "Judy <judy@example.com>"
                                                   << ""
                                                   << "An empty subject header.";
        QTest::newRow("quoted display name") << "quoted-name.eml"
                                             << "2026-11-28T12:00:00Z"
                                             << "Doe, Jane (Ops) <jane@example.com>"
                                             << "Quoted display name"
                                             << "Display name in quotes.";
        // The bare address is expected as given, with no angle brackets, and the padding around
        // the body is expected to be trimmed.
        QTest::newRow("bare address, body trimmed") << "bare-address.eml"
                                                    << "2026-11-27T12:00:00Z"
                                                    << "bob@example.com"
                                                    << "Bare address"
                                                    << "Padded body.";
        QTest::newRow("no From") << "no-from.eml"
                                 << "2026-11-26T12:00:00Z"
                                 << "(unknown)"
                                 << "No sender"
                                 << "Nobody sent this.";
        QTest::newRow("large attachment") << "large-attachment.eml"
                                          << "2026-11-24T12:00:00Z"
                                          << "Oscar <oscar@example.com>"
                                          << "Large attachment"
                                          << "The slides are attached.";
        // Even when From cannot be parsed as a mailbox, the address found in it is expected as the
        // sender, not "(unknown)".
        QTest::newRow("address taken from an unreadable From") << "raw-from.eml"
                                                               << "2026-11-23T12:00:00Z"
                                                               << "jane@example.com"
                                                               << "Unreadable From"
                                                               << "The From header is not a valid mailbox.";
    }
    void decodesEachFixture()
    {
        QFETCH(QString, file);
        QFETCH(QString, date);
        QFETCH(QString, sender);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        // This is taken before the call, so that a date set to the fetch time can be bounded on
        // both sides; the one-second margins accept a result just outside that span.
        const QDateTime before = QDateTime::currentDateTime();
        const EmailMessage message =
            imapEmailMessage(m_account, fixture(QStringLiteral("imap/") + file), QStringLiteral("7"));
        QCOMPARE(message.id, QStringLiteral("me@example.com:7"));
        QCOMPARE(message.account, QStringLiteral("gmail:me@example.com"));
        QCOMPARE(message.sender, sender);
        QCOMPARE(message.subject, subject);
        QVERIFY(!message.subject.isNull());
        QCOMPARE(message.body, body);
        // No fixture is expected to yield html, not even html-only.eml, whose stripped text goes
        // to body.
        QVERIFY(message.html.isNull());
        QCOMPARE(message.label, QStringLiteral("INBOX"));
        QVERIFY(!message.extracted);
        // Shown as the wall-clock time of the user's zone.
        QCOMPARE(message.date.dateTime().timeSpec(), Qt::LocalTime);
        if (date.isEmpty()) {
            QVERIFY(message.date.dateTime() >= before.addSecs(-1));
            QVERIFY(message.date.dateTime() <= QDateTime::currentDateTime().addSecs(1));
        } else {
            // Comparing in UTC keeps the expected strings independent of the machine's time zone,
            // even though the date is held as local time.
            QCOMPARE(message.date.dateTime().toUTC().toString(Qt::ISODate), date);
        }
    }

    // The Message-ID without its brackets; none without the header. A message without a Date is
    // dated by its arrival on the server, the same at every fetch, and only without that by the fetch.
    void identityAndArrival()
    {
        // This arrival, 07:30 at +01:00, is 06:30 UTC. It is ignored for alternative.eml, whose
        // Date header wins, as the check two lines below shows.
        const QDateTime arrived(QDate(2026, 11, 2), QTime(7, 30), Qt::OffsetFromUTC, 3600);
        const EmailMessage dated =
            imapEmailMessage(m_account, fixture(QStringLiteral("imap/alternative.eml")), QStringLiteral("1"), arrived);
        QCOMPARE(dated.messageId, QStringLiteral("alt@example.com"));
        QCOMPARE(dated.date.dateTime().toUTC().toString(Qt::ISODate), QStringLiteral("2026-12-07T08:15:00Z"));

        const QByteArray undated = fixture(QStringLiteral("imap/no-date.eml"));
        const EmailMessage first = imapEmailMessage(m_account, undated, QStringLiteral("1"), arrived);
        const EmailMessage again = imapEmailMessage(m_account, undated, QStringLiteral("2"), arrived);
        QVERIFY(first.messageId.isNull());
        // QDateTime equality compares instants, so the offset-based arrival equals the local-time
        // result; the next line checks that the spec was converted.
        QCOMPARE(first.date.dateTime(), arrived);
        QCOMPARE(first.date.dateTime().timeSpec(), Qt::LocalTime);
        // The time came from the arrival and not from a Date header, so no sender offset is kept.
        QVERIFY(!first.date.senderOffset());
        // The second decode has a different UID, but given the same arrival it must give an
        // identical date, with nothing drawn from the time of the fetch.
        QCOMPARE(again.date, first.date);
    }

    // A sync orders messages by a FETCH of their Date lines alone: such a block is read as the
    // whole message's Date would be (the second header sends it through the full parser).
    void dateLineAsTheMessageReadsIt_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("offset") << QByteArray("Date: Tue, 01 Dec 2026 10:00:00 +0100");
        QTest::newRow("offset unknown") << QByteArray("Date: Tue, 01 Dec 2026 10:00:00 -0000");
        // This row covers a zone name with a trailing comment, and the row after it a lowercase
        // header name, no space after the colon, a two-digit year and a half-hour offset.
        QTest::newRow("zone name and comment") << QByteArray("Date: 1 Dec 2026 10:00 GMT (noon-ish)");
        QTest::newRow("lower case, no space") << QByteArray("date:Tue, 01 Dec 26 23:59:59 -0830");
        // For this row and the empty one, the test asks only that both forms agree, whether or not
        // a date comes out.
        QTest::newRow("unreadable") << QByteArray("Date: tomorrow, probably");
        QTest::newRow("empty") << QByteArray("Date:");
    }

    void dateLineAsTheMessageReadsIt()
    {
        QFETCH(QByteArray, line);
        // The first call gets a block that ends right after the Date line. The second adds a
        // Subject header, so the two inputs differ only in taking the single-header path or the
        // full parser.
        const std::optional<QDateTime> alone = mime::decodeDate(line + "\r\n\r\n");
        const std::optional<QDateTime> inMessage = mime::decodeDate(line + "\r\nSubject: x\r\n\r\n");
        QCOMPARE(alone.has_value(), inMessage.has_value());
        if (alone) {
            QCOMPARE(*alone, *inMessage);
            // Equal instants are not enough here: the spec and the offset must match as well, so
            // that "+0100" read one way and UTC read the other would fail.
            QCOMPARE(alone->timeSpec(), inMessage->timeSpec());
            QCOMPARE(alone->offsetFromUtc(), inMessage->offsetFromUtc());
        }
    }

    void capsALongBody()
    {
        const EmailMessage message =
            imapEmailMessage(m_account, fixture(QStringLiteral("imap/long-body.eml")), QStringLiteral("1"));
        // The body is cut to 4000 QString units, and the check of its start confirms that the head
        // of the text is what is kept.
        QCOMPARE(message.body.size(), 4000);
        QVERIFY(message.body.startsWith(QStringLiteral("The quick brown fox jumps")));
    }
};

// This supplies main with a QCoreApplication and runs every private slot; the moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestImapMessage)
#include "test_imap_message.moc"
