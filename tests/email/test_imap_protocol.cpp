/*
 * Checks the IMAP client's wire format with no server. It covers the SINCE search date, compressed
 * sequence sets, how LOGIN arguments are quoted or sent as literals, and the refusal of line
 * breaks. It also covers how ResponseReader and parseResponse turn a byte stream into responses.
 * Each data-driven test has a _data function whose rows QFETCH pulls into the test of the same
 * name.
 */
#include "core/errors.h"
#include "email/imap_response.h"
#include "email/imap_syntax.h"

#include <QTest>

using namespace morvell;

// The wire syntax of the IMAP client, without a server.
class TestImapProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sinceCriteria_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("criteria");
        // The date is the current time minus `days`, written day-month-year. For example, 5 March
        // less 30 days crosses February's 28 days and lands on 3 February.
        QTest::newRow("noon 5 March, 30 days")
            << QDateTime(QDate(2026, 3, 5), QTime(12, 0)) << 30 << "SINCE 3-Feb-2026";
        // The day prints as 9, not 09.
        QTest::newRow("no leading zero") << QDateTime(QDate(2026, 3, 10), QTime(12, 0)) << 1 << "SINCE 9-Mar-2026";
        // Going back 92 days from 15 January reaches 15 October, so 90 days reach 17 October of
        // the year before.
        QTest::newRow("across the year") << QDateTime(QDate(2026, 1, 15), QTime(8, 30)) << 90 << "SINCE 17-Oct-2025";
        QTest::newRow("180 days") << QDateTime(QDate(2026, 12, 15), QTime(12, 0)) << 180 << "SINCE 18-Jun-2026";
    }

    void sinceCriteria()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, days);
        QFETCH(QString, criteria);
        QCOMPARE(imap::sinceCriteria(now, days), criteria);
    }

    void sequenceSet_data()
    {
        QTest::addColumn<QList<quint32>>("numbers");
        QTest::addColumn<QString>("set");
        // Numbers are sorted and deduplicated, then consecutive runs collapse to first:last. So
        // 1,2,3 becomes 1:3, and the lone 5 stays as it is.
        QTest::newRow("runs and singles") << QList<quint32>{1, 2, 3, 5, 7, 8} << "1:3,5,7:8";
        QTest::newRow("unordered with repeats") << QList<quint32>{9, 4, 5, 4, 1} << "1,4:5,9";
        QTest::newRow("one") << QList<quint32>{42} << "42";
    }

    void sequenceSet()
    {
        QFETCH(QList<quint32>, numbers);
        QFETCH(QString, set);
        QCOMPARE(imap::sequenceSet(numbers), set);
    }

    void commandStrings_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::newRow("plain") << "secret" << QList<QByteArray>{"LOGIN \"me\" \"secret\""};
        // Inside a quoted string, a quote and a backslash each get a backslash put before them.
        // The space needs no escape.
        QTest::newRow("quote and backslash") << "a\"b\\c d" << QList<QByteArray>{"LOGIN \"me\" \"a\\\"b\\\\c d\""};
        // Non-ASCII text goes as a literal. {6} counts the UTF-8 bytes, with ä taking two, and the
        // command is split so that the literal's bytes form the next piece.
        QTest::newRow("non-ASCII as literal")
            << QString::fromUtf8("pässe") << QList<QByteArray>{"LOGIN \"me\" {6}", "p\xc3\xa4sse"};
    }

    void commandStrings()
    {
        QFETCH(QString, password);
        QFETCH(QList<QByteArray>, pieces);
        imap::Command command("LOGIN");
        command.string(QStringLiteral("me"), QStringLiteral("The user name"))
            .string(password, QStringLiteral("The password"));
        QCOMPARE(command.pieces(), pieces);
    }

    void commandRefusesLineBreaks_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("CR") << "pass\rword";
        QTest::newRow("LF") << "pass\nword";
        // If let through, the CRLF would end the LOGIN line and make the rest a second tagged
        // command.
        QTest::newRow("CRLF injection") << "x\r\nA2 DELETE INBOX";
    }

    void commandRefusesLineBreaks()
    {
        QFETCH(QString, value);
        imap::Command command("LOGIN");
        try {
            command.string(value, QStringLiteral("The password"));
            QFAIL("no error");
        } catch (const Failure &failure) {
            QCOMPARE(failure.message(),
                     QStringLiteral("The password contains a line break or NUL character, which IMAP cannot send"));
        }
    }

    // However the bytes arrive, literals come out whole and nothing inside them is taken for a
    // line end.
    void readerSplitsResponses_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("7 bytes") << 7;
        QTest::newRow("all at once") << 100000;
    }

    void readerSplitsResponses()
    {
        QFETCH(int, chunk);
        // The literal holds CRLFs, an untagged line and a literal marker of its own. A reader that
        // scanned for line ends, instead of counting the announced bytes, would split it wrongly.
        const QByteArray literal = "Subject: a\r\n\r\n* 9 EXISTS\r\n{3}\r\n";
        const QByteArray stream = "* 1 FETCH (UID 7 BODY[HEADER.FIELDS (DATE)] {" + QByteArray::number(literal.size()) +
                                  "}\r\n" + literal +
                                  " FLAGS (\\Seen))\r\n* SEARCH 2 3\r\nA1 NO [ALERT] \"quoted\" text\r\n";
        imap::ResponseReader reader;
        QList<imap::Response> responses;
        // The stream is fed in slices of `chunk` bytes, and next() is drained after each slice.
        // This shows that a response split anywhere, even inside the literal, is held back until
        // it is complete.
        for (qsizetype i = 0; i < stream.size(); i += chunk) {
            reader.append(stream.mid(i, chunk));
            while (auto raw = reader.next())
                responses.append(imap::parseResponse(*raw));
        }
        QCOMPARE(responses.size(), 3);
        const imap::Response &fetch = responses[0];
        // data holds the message number, the FETCH atom and the parenthesised list. The leading
        // star is not among them.
        QCOMPARE(fetch.data.size(), 3);
        QVERIFY(fetch.data[1].isAtom("FETCH"));
        const QList<imap::Value> &items = fetch.data[2].items;
        QCOMPARE(items.size(), 6);
        QCOMPARE(items[1].text, QByteArray("7"));
        // The section stays one atom even though it holds spaces and parentheses.
        QCOMPARE(items[2].text, QByteArray("BODY[HEADER.FIELDS (DATE)]"));
        QCOMPARE(items[3].kind, imap::Value::Kind::String);
        QCOMPARE(items[3].text, literal);
        QCOMPARE(items[5].items.size(), 1);
        QCOMPARE(responses[1].data.size(), 3);
        QCOMPARE(responses[2].tag, QByteArray("A1"));
        QCOMPARE(responses[2].status, QByteArray("NO"));
        // After a tagged status, the rest of the line comes back raw, with its quotes and response
        // code.
        QCOMPARE(responses[2].text, QByteArray("[ALERT] \"quoted\" text"));
    }

    void quotedStringsAndNil()
    {
        const imap::Response response = imap::parseResponse("* LIST (\\HasNoChildren) \"a\\\"b\\\\c\" NIL\r\n");
        QCOMPARE(response.data.size(), 4);
        QCOMPARE(response.data[2].kind, imap::Value::Kind::String);
        QCOMPARE(response.data[2].text, QByteArray("a\"b\\c"));
        // NIL parses as its own kind, not as a string.
        QCOMPARE(response.data[3].kind, imap::Value::Kind::Nil);
    }
};

QTEST_GUILESS_MAIN(TestImapProtocol)
#include "test_imap_protocol.moc"
