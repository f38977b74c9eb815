/*
 * Exercises the IMAP client's wire syntax with no server: SINCE criteria, INTERNALDATE parsing,
 * sequence sets, command building, and the ResponseReader and parseResponse pair. ResponseReader
 * takes bytes through append in any chunking and yields one complete raw response per next call.
 * parseResponse turns each raw response into a Response: a tag, a status, free text, and a data
 * list of Values in which lists nest through items. Several tests feed the same stream in pieces
 * of different sizes, so a result cannot depend on where the bytes happen to split. The hostile
 * cases show that each limit ends in a Failure whose message starts with fixed wording.
 */
#include "core/errors.h"
#include "email/imap/imap_response.h"
#include "email/imap/imap_syntax.h"

#include <QTest>

using namespace morvell;

// The wire syntax of the IMAP client, without a server.
class TestImapProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sinceCriteria_data()
    {
        // The reference instant; its time of day never moves the expected day in any row, so only
        // the calendar date counts.
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("criteria");
        // Each expected day is a plain subtraction of calendar days. For example, counting 90 days
        // back from mid-January passes through December, November and October. The date is written
        // as an unpadded day, a three-letter month and a four-digit year.
        QTest::newRow("noon 5 March, 30 days")
            << QDateTime(QDate(2026, 3, 5), QTime(12, 0)) << 30 << "SINCE 3-Feb-2026";
        QTest::newRow("no leading zero") << QDateTime(QDate(2026, 3, 10), QTime(12, 0)) << 1 << "SINCE 9-Mar-2026";
        QTest::newRow("across the year") << QDateTime(QDate(2026, 1, 15), QTime(8, 30)) << 90 << "SINCE 17-Oct-2025";
        QTest::newRow("180 days") << QDateTime(QDate(2026, 12, 15), QTime(12, 0)) << 180 << "SINCE 18-Jun-2026";
    }

    void sinceCriteria()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, days);
        QFETCH(QString, criteria);
        // A plain string comparison, so spacing and capitalisation of the SINCE criterion must
        // match exactly.
        QCOMPARE(imap::sinceCriteria(now, days), criteria);
    }

    // INTERNALDATE as servers write it: the instant at its offset, or nothing for what is not one.
    void internalDate_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Expected as an ISO string in UTC, with an empty string standing for "no result". That
        // lets one column cover both the parsed rows and the refused rows.
        QTest::addColumn<QString>("utc");
        // The offset is how far the local time lies from UTC. At -0700 you add seven hours, so
        // 02:44:25 becomes 09:44:25 UTC. At +0530 you subtract, so 23:30 becomes 18:00.
        QTest::newRow("west of UTC") << QByteArray("17-Jul-1996 02:44:25 -0700") << "1996-07-17T09:44:25Z";
        QTest::newRow("day led by a space") << QByteArray(" 1-Mar-2026 23:30:00 +0530") << "2026-03-01T18:00:00Z";
        QTest::newRow("month in capitals") << QByteArray("05-DEC-2026 08:00:00 +0000") << "2026-12-05T08:00:00Z";
        // Each row from here on is refused as a whole: an unknown month, a missing offset, a day
        // the month does not have, and empty input.
        QTest::newRow("no such month") << QByteArray("17-Jux-1996 02:44:25 -0700") << "";
        QTest::newRow("no offset") << QByteArray("17-Jul-1996 02:44:25") << "";
        QTest::newRow("no such day") << QByteArray("31-Feb-2026 02:44:25 +0000") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }

    void internalDate()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, utc);
        const std::optional<QDateTime> read = imap::internalDate(text);
        // The nullopt result is mapped to an empty QString so that it can be compared with the
        // empty expected column.
        QCOMPARE(read ? read->toUTC().toString(Qt::ISODate) : QString(), utc);
    }

    void sequenceSet_data()
    {
        QTest::addColumn<QList<quint32>>("numbers");
        QTest::addColumn<QString>("set");
        // Numbers come out sorted and deduplicated, and each run of consecutive numbers collapses
        // to first:last. So 9,4,5,4,1 sorts to 1,4,4,5,9, drops the repeat, and gives 1,4:5,9.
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
        // Plain ASCII values are sent as quoted strings on the command line itself.
        QTest::newRow("plain") << "secret" << QList<QByteArray>{"LOGIN \"me\" \"secret\""};
        // Inside quotes, both the quote character and the backslash gain a backslash in front. A
        // space needs no escape.
        QTest::newRow("quote and backslash") << "a\"b\\c d" << QList<QByteArray>{"LOGIN \"me\" \"a\\\"b\\\\c d\""};
        // A non-ASCII value becomes a literal. Its count is in UTF-8 bytes: the ä takes two bytes,
        // so the five characters make {6}. The literal's bytes follow as a separate piece from the
        // line that announces them.
        QTest::newRow("non-ASCII as literal")
            << QString::fromUtf8("pässe") << QList<QByteArray>{"LOGIN \"me\" {6}", "p\xc3\xa4sse"};
    }

    void commandStrings()
    {
        QFETCH(QString, password);
        QFETCH(QList<QByteArray>, pieces);
        imap::Command command("LOGIN");
        // The second argument of string() is a description used in error text, not something sent
        // on the wire. The calls chain, and the values appear in call order.
        command.string(QStringLiteral("me"), QStringLiteral("The user name"))
            .string(password, QStringLiteral("The password"));
        QCOMPARE(command.pieces(), pieces);
    }

    void commandRefusesLineBreaks_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("CR") << "pass\rword";
        QTest::newRow("LF") << "pass\nword";
        // The value would end the LOGIN line early and start a second command. The refusal must
        // happen in string() itself, before anything could be sent.
        QTest::newRow("CRLF injection") << "x\r\nA2 DELETE INBOX";
    }

    void commandRefusesLineBreaks()
    {
        QFETCH(QString, value);
        imap::Command command("LOGIN");
        try {
            command.string(value, QStringLiteral("The password"));
            // Reached only if string() returned normally. A refused value must throw.
            QFAIL("no error");
        } catch (const Failure &failure) {
            // The message begins with the description passed to string(), so the caller decides
            // how the refused value is named.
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
        // Larger than the stream, so mid returns everything in one append.
        QTest::newRow("all at once") << 100000;
    }

    void readerSplitsResponses()
    {
        QFETCH(int, chunk);
        // The literal holds a blank line, a line that looks like an untagged response, and a {3}
        // marker. None of them may be read as structure.
        const QByteArray literal = "Subject: a\r\n\r\n* 9 EXISTS\r\n{3}\r\n";
        // The literal's length is computed from its bytes, so the announced count always matches
        // what follows the marker.
        const QByteArray stream = "* 1 FETCH (UID 7 BODY[HEADER.FIELDS (DATE)] {" + QByteArray::number(literal.size()) +
                                  "}\r\n" + literal +
                                  " FLAGS (\\Seen))\r\n* SEARCH 2 3\r\nA1 NO [ALERT] \"quoted\" text\r\n";
        imap::ResponseReader reader;
        QList<imap::Response> responses;
        // Draining next() after every append shows that a response is only handed out once it is
        // complete, however the stream was cut.
        for (qsizetype i = 0; i < stream.size(); i += chunk) {
            reader.append(stream.mid(i, chunk));
            while (auto raw = reader.next())
                responses.append(imap::parseResponse(*raw));
        }
        QCOMPARE(responses.size(), 3);
        const imap::Response &fetch = responses[0];
        // The tag is kept apart from data: "* 1 FETCH (...)" gives three values, namely 1, FETCH
        // and the list.
        QCOMPARE(fetch.data.size(), 3);
        QVERIFY(fetch.data[1].isAtom("FETCH"));
        const QList<imap::Value> &items = fetch.data[2].items;
        // The six items are UID, 7, the BODY section, the literal, FLAGS and the flag list.
        QCOMPARE(items.size(), 6);
        QCOMPARE(items[1].text, QByteArray("7"));
        // Brackets keep the section and its inner parentheses as a single atom, rather than
        // opening a nested list.
        QCOMPARE(items[2].text, QByteArray("BODY[HEADER.FIELDS (DATE)]"));
        QCOMPARE(items[3].kind, imap::Value::Kind::String);
        // The literal comes back byte for byte as a String, including its CRLFs and its brace
        // marker.
        QCOMPARE(items[3].text, literal);
        QCOMPARE(items[5].items.size(), 1);
        // SEARCH 2 3 is three values once the * tag is set aside.
        QCOMPARE(responses[1].data.size(), 3);
        QCOMPARE(responses[2].tag, QByteArray("A1"));
        QCOMPARE(responses[2].status, QByteArray("NO"));
        // After a tagged status, the rest of the line is kept as raw text, with its quotes left in
        // place.
        QCOMPARE(responses[2].text, QByteArray("[ALERT] \"quoted\" text"));
    }

    // Every one of these is a protocol error that ends in bounded time and memory, fed whole or
    // in small pieces.
    void hostileResponses_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("error");
        // The three numbers passed to the reader below match the limits these messages name: 1000
        // literal bytes, 8192 line bytes and 100 values.
        const QString tooLong = QStringLiteral("IMAP protocol error: a line longer than 8192 bytes");
        QTest::newRow("negative literal") << QByteArray("* 1 FETCH ({-6}\r\nabcdef)\r\n")
                                          << "IMAP protocol error: a literal of {-6} bytes (at most 1000 are accepted)";
        QTest::newRow("negative literal reaching back")
            << QByteArray("* 1 FETCH ({-30}\r\n)\r\n")
            << "IMAP protocol error: a literal of {-30} bytes (at most 1000 are accepted)";
        // The count is the largest signed 64-bit value. It must be refused by size, not by
        // overflowing arithmetic.
        QTest::newRow("literal length overflows")
            << QByteArray("* 1 FETCH (BODY[] {9223372036854775807}\r\nabc")
            << "IMAP protocol error: a literal of {9223372036854775807} bytes (at most 1000 are accepted)";
        QTest::newRow("literal beyond the maximum")
            << QByteArray("* 1 FETCH (BODY[] {1001}\r\n")
            << "IMAP protocol error: a literal of {1001} bytes (at most 1000 are accepted)";
        // Only bare digits count as a literal length. A sign, as with {+5} here, is refused just
        // as {-6} is.
        QTest::newRow("literal with a sign")
            << QByteArray("* 1 FETCH (BODY[] {+5}\r\nabcde)\r\n")
            << "IMAP protocol error: a literal of {+5} bytes (at most 1000 are accepted)";
        QTest::newRow("endless line") << QByteArray(9000, 'x') << tooLong;
        QTest::newRow("endless line after a literal")
            << QByteArray("* 1 FETCH (BODY[] {3}\r\nabc") + QByteArray(9000, 'x') << tooLong;
        // The 70000 open parentheses are caught by the line limit before any parsing of nesting
        // could begin.
        QTest::newRow("deep nesting") << QByteArray("* 1 FETCH ") + QByteArray(70000, '(') + "\r\n" << tooLong;
        const QString tooMany = QStringLiteral("IMAP protocol error: a response of more than 100 values");
        QByteArray literals = "* 1 FETCH (BODY[] ";
        // The stream never ends its final line, so this error can only come from the reader, which
        // counts the 120 empty literals.
        for (int i = 0; i < 120; ++i)
            literals += "{0}\r\n ";
        QTest::newRow("empty literals by the hundred") << literals << tooMany;
        QByteArray atoms = "* SEARCH";
        for (int i = 0; i < 120; ++i)
            atoms += " 7";
        QTest::newRow("many values on one line") << atoms + "\r\n" << tooMany;
        QByteArray padded = "* 1 FETCH (";
        // Each piece is 96 bytes: 90 x's, a space and "{0}\r\n". The 95 literals stay under the
        // 100 that the case above exceeds, but 95 pieces of 96 bytes sum past 8192.
        for (int i = 0; i < 95; ++i)
            padded += QByteArray(90, 'x') + " {0}\r\n";
        QTest::newRow("lines without end between empty literals")
            << padded << "IMAP protocol error: a response whose lines take more than 8192 bytes";
        QByteArray large = "* 1 FETCH (";
        // Each literal is exactly at the 1000-byte maximum, so only the size of the whole response
        // can refuse this case.
        for (int i = 0; i < 9; ++i)
            large += "{1000}\r\n" + QByteArray(1000, 'x') + ' ';
        // The limit named here, 9192, is 8192 plus 1000. This error comes from parseResponse,
        // which is given reader.maxResponseBytes().
        QTest::newRow("values larger once read") << large + ")\r\n"
                                                 << "IMAP protocol error: a response of more than 9192 bytes once read";
        // 4000 parentheses fit within the 8192-byte line, so here the parser's own depth check is
        // what refuses the response.
        QTest::newRow("deep nesting within the line limit") << QByteArray("* 1 FETCH ") + QByteArray(4000, '(') + "\r\n"
                                                            << "unreadable IMAP response (lists nested too deeply)";
    }

    void hostileResponses()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, error);
        // Two passes, one in 3-byte pieces and one with the whole stream at once. A fresh reader
        // each time keeps the passes independent.
        for (const qsizetype chunk : {qsizetype(3), stream.size()}) {
            imap::ResponseReader reader(1000, 8192, 100);
            QString thrown;
            try {
                for (qsizetype i = 0; i < stream.size(); i += chunk) {
                    reader.append(stream.mid(i, chunk));
                    while (auto raw = reader.next())
                        imap::parseResponse(*raw, 100, reader.maxResponseBytes());
                }
            } catch (const Failure &failure) {
                thrown = failure.message();
            }
            // startsWith allows detail after the fixed wording. If nothing was thrown, thrown
            // stays empty and the check fails.
            QVERIFY2(thrown.startsWith(error), qPrintable(thrown));
        }
    }

    // The parser alone refuses what the reader would never hand it.
    void hostileLiteralsInTheParser_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("negative") << QByteArray("* 1 FETCH ({-6}\r\nabcdef)\r\n");
        QTest::newRow("reaching back") << QByteArray("* 1 FETCH ({-30}\r\n)\r\n");
        QTest::newRow("overflowing") << QByteArray("* 1 FETCH ({9223372036854775807}\r\nabc)\r\n");
        // The announced length of 50 exceeds the bytes left in the raw response, so the parser
        // cannot take the literal from what it was given.
        QTest::newRow("longer than the response") << QByteArray("* 1 FETCH ({50}\r\nabc)\r\n");
    }

    void hostileLiteralsInTheParser()
    {
        QFETCH(QByteArray, raw);
        try {
            // Called with no reader in front and with default limits, so the parser's own literal
            // checks are all that stand in the way.
            imap::parseResponse(raw);
            QFAIL("no error");
        } catch (const Failure &failure) {
            QVERIFY2(failure.message().startsWith(QStringLiteral("unreadable IMAP response (bad literal)")),
                     qPrintable(failure.message()));
        }
    }

    // Status text is text: a "{5}" at its end announces nothing, so the reply after it is not
    // swallowed.
    void statusTextEndingInBraces()
    {
        imap::ResponseReader reader;
        // Each line ends in a brace count. If any were taken as a literal, the next five bytes
        // would be swallowed, along with the tag of the following reply.
        reader.append("* OK [ALERT] see {5}\r\nA1 NO over quota {5}\r\n+ go on {2}\r\nA2 OK done\r\n");
        QStringList tags;
        while (auto raw = reader.next())
            tags << QString::fromLatin1(imap::parseResponse(*raw).tag);
        // The + continuation line keeps its own tag, just like * and the command tags.
        QCOMPARE(tags, (QStringList{"*", "A1", "+", "A2"}));
    }

    // A long line that arrives a few bytes at a time is not scanned again from its start each
    // time: the reader looks at each byte once for the line end.
    void longLineInPieces()
    {
        imap::ResponseReader reader;
        QByteArray line = "* SEARCH";
        // Numbers 1 to 50000 make a line far longer than 16-byte pieces, so a rescan from the
        // start on each append would grow with the square of its length.
        for (int i = 1; i <= 50000; ++i)
            line += ' ' + QByteArray::number(i);
        line += "\r\n";
        int responses = 0;
        for (qsizetype i = 0; i < line.size(); i += 16) {
            reader.append(line.mid(i, 16));
            while (auto raw = reader.next()) {
                // SEARCH plus 50000 numbers gives 50001 values. The default reader and parser
                // therefore allow at least that many.
                QCOMPARE(imap::parseResponse(*raw).data.size(), 50001);
                ++responses;
            }
        }
        QCOMPARE(responses, 1);
        // scannedBytes equals the line length only if every byte was examined exactly once for the
        // line end.
        QCOMPARE(reader.scannedBytes(), line.size());
    }

    void quotedStringsAndNil()
    {
        // Shows that a quoted string loses its escapes when read, and that NIL is its own kind,
        // not an atom.
        const imap::Response response = imap::parseResponse("* LIST (\\HasNoChildren) \"a\\\"b\\\\c\" NIL\r\n");
        QCOMPARE(response.data.size(), 4);
        QCOMPARE(response.data[2].kind, imap::Value::Kind::String);
        QCOMPARE(response.data[2].text, QByteArray("a\"b\\c"));
        QCOMPARE(response.data[3].kind, imap::Value::Kind::Nil);
    }
};

QTEST_GUILESS_MAIN(TestImapProtocol)
#include "test_imap_protocol.moc"
