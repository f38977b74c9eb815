// The text the model reads for an e-mail: the sender's own words, without the conversation it
// carries along.
#include "extract/extraction_text.h"

#include <QTest>

using namespace morvell;

namespace {
// The sender's own request. Every row that strips history or footers expects exactly this text
// back, with no trailing blank lines.
const QString kAsk = QStringLiteral("Can you send the Q3 figures by Friday?\n\nThanks,\nDana");
}

class TestExtractionText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ownText_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("own");
        // A reply subject. The Outlook rows show that a subject like this does not make the mail a
        // forward.
        const QString re = QStringLiteral("Re: Q3 figures");
        // Quoted history as prefixed by ">" markers, reused under the different reply headers.
        const QString quote = QStringLiteral("> Hi Dana,\n> the figures are late again.\n>\n> Alex");

        // Reply headers of Gmail and Apple Mail, in the languages of the inbox.
        QTest::newRow("Gmail, English") << kAsk +
                                               "\n\nOn Thu, 19 Nov 2026 at 16:02, Alex Morgan <alex@x.example> "
                                               "wrote:\n" +
                                               quote
                                        << re << kAsk;
        // The address is broken over two lines, so the header is recognised across a line break.
        QTest::newRow("Gmail, header wrapped over two lines")
            << kAsk + "\n\nOn Thu, Nov 19, 2026 at 4:02 PM Alex Morgan <\nalex@x.example> wrote:\n\n" + quote << re
            << kAsk;
        QTest::newRow("Gmail, German")
            << kAsk + "\n\nAm Do., 19. Nov. 2026 um 16:02 Uhr schrieb Alex Morgan <alex@x.example>:\n" + quote << re
            << kAsk;
        QTest::newRow("Gmail, Italian")
            << kAsk + "\n\nIl giorno gio 19 nov 2026 alle ore 16:02 Alex Morgan <alex@x.example> ha scritto:\n" + quote
            << re << kAsk;
        // French puts a no-break space (U+00A0) before the colon, which a plain-space match would
        // miss.
        QTest::newRow("Gmail, French with a no-break space")
            << kAsk +
                   QStringLiteral("\n\nLe jeu. 19 nov. 2026 à 16:02, Alex Morgan <alex@x.example> a écrit\u00a0:\n") +
                   quote
            << re << kAsk;
        QTest::newRow("Gmail, Spanish")
            << kAsk +
                   QStringLiteral("\n\nEl jue, 19 nov 2026 a las 16:02, Alex Morgan (<alex@x.example>) "
                                  "escribió:\n") +
                   quote
            << re << kAsk;
        // The header line itself is quoted and older levels follow with ">>". All of it goes.
        QTest::newRow("Apple Mail, nested quotes")
            << kAsk + "\n\n> On 19 Nov 2026, at 16:02, Alex Morgan <alex@x.example> wrote:\n>\n" + quote +
                   "\n>> older text"
            << re << kAsk;
        // Once a reply header is found, the text after it is dropped even without ">" marks.
        QTest::newRow("header with no quote below: the history goes")
            << kAsk + "\n\nOn Thu, 19 Nov 2026 at 16:02 Alex Morgan wrote:\nHi Dana,\nthe figures are late." << re
            << kAsk;
        // A reply written between quotes keeps the sender's lines and drops the header and each
        // quoted line. The kept parts stay separated by one blank line.
        QTest::newRow("answer below the quote stays")
            << "On Thu, 19 Nov 2026 at 16:02, Alex <alex@x.example> wrote:\n> Are the figures ready?\n\nNot yet: "
               "please ask Kenji for them by Monday.\n\n> And the deck?\n\nDone."
            << re << "Not yet: please ask Kenji for them by Monday.\n\nDone.";

        // Outlook
        QTest::newRow("Outlook, original message")
            << kAsk + "\n\n-----Original Message-----\nFrom: Alex Morgan\nSent: Thursday, November 19, 2026 4:02 "
                      "PM\nTo: Dana\nSubject: Q3 figures\n\nHi Dana, the figures are late again."
            << re << kAsk;
        // A line of underscores followed by From/Sent/To/Subject starts the history block.
        QTest::newRow("Outlook, separator and header block")
            << kAsk + "\n\n________________________________\nFrom: Alex Morgan <alex@x.example>\nSent: Thursday, "
                      "November 19, 2026 4:02 PM\nTo: Dana <dana@x.example>\nSubject: Q3 figures\n\nHi Dana"
            << re << kAsk;
        // Field names in asterisks and German labels are still a header block. "AW:" is a reply
        // prefix, so the block is cut.
        QTest::newRow("Outlook, German, bold names")
            << kAsk + QStringLiteral("\n\n________________________________\n*Von:* Alex Morgan\n*Gesendet:* "
                                     "Donnerstag, 19. November 2026 16:02\n*An:* Dana\n*Betreff:* Zahlen\n\nHallo")
            << QStringLiteral("AW: Zahlen") << kAsk;
        QTest::newRow("Outlook, localised original message")
            << kAsk + QStringLiteral("\n\n-----Message d'origine-----\nDe : Alex\nEnvoyé : jeudi\nObjet : Chiffres")
            << QStringLiteral("RE: Chiffres") << kAsk;

        // Signature and footers
        QTest::newRow("signature after the delimiter")
            << kAsk + "\n-- \nDana Whitfield | Finance\n+44 20 7946 0000" << QString() << kAsk;
        // The signature delimiter is accepted with or without its trailing space.
        QTest::newRow("signature delimiter without its blank") << kAsk + "\n--\nDana Whitfield" << QString() << kAsk;
        QTest::newRow("unsubscribe footer")
            << kAsk + "\n\nYou are receiving this email because you joined our list. Unsubscribe: "
                      "https://news.example/u/123"
            << QString() << kAsk;
        // A separator followed by a legal notice is removed as a footer.
        QTest::newRow("legal footer below a separator")
            << kAsk + "\n\n__________\nThis e-mail and any attachments are confidential and intended solely for the "
                      "addressee. If you are not the intended recipient, please notify the sender and delete it. "
                      "Any other use is prohibited."
            << QString() << kAsk;
        QTest::newRow("device line") << kAsk + "\n\nSent from my iPhone" << QString() << kAsk;

        // Kept
        QTest::newRow("a forward keeps its history")
            << "Please handle this one.\n\n---------- Forwarded message ---------\nFrom: Ops <ops@x.example>\nDate: "
               "Mon, 23 Nov 2026\nSubject: Renewal\n\nOn Mon, 23 Nov 2026, Sam <sam@x.example> wrote:\n> renew "
               "the certificate by Friday"
            << QStringLiteral("Fwd: Renewal")
            << "Please handle this one.\n\n---------- Forwarded message ---------\nFrom: Ops <ops@x.example>\nDate: "
               "Mon, 23 Nov 2026\nSubject: Renewal\n\nOn Mon, 23 Nov 2026, Sam <sam@x.example> wrote:\n> renew "
               "the certificate by Friday";
        // The subject has no forward prefix, so the German marker line in the body alone shows a
        // forward.
        QTest::newRow("Apple Mail forward, German, subject without prefix")
            << "Siehe unten.\n\nAnfang der weitergeleiteten Nachricht:\n\nVon: Ops <ops@x.example>\nDatum: 23. "
               "November 2026\n\nBitte bis Freitag erneuern."
            << QStringLiteral("Zertifikat")
            << "Siehe unten.\n\nAnfang der weitergeleiteten Nachricht:\n\nVon: Ops <ops@x.example>\nDatum: 23. "
               "November 2026\n\nBitte bis Freitag erneuern.";
        // The same separator and header layout as row 280, kept here because the "FW:" subject
        // marks a forward.
        QTest::newRow("Outlook forward, known by its subject")
            << "FYI, can you take this?\n\n________________________________\nFrom: Ops\nSent: Monday\nSubject: "
               "Renewal\n\nRenew the certificate by Friday."
            << QStringLiteral("FW: Renewal")
            << "FYI, can you take this?\n\n________________________________\nFrom: Ops\nSent: Monday\nSubject: "
               "Renewal\n\nRenew the certificate by Friday.";
        // When stripping would leave nothing, the whole body is returned unchanged.
        QTest::newRow("nothing but a quote: kept as it is")
            << "On Thu, 19 Nov 2026 at 16:02, Alex <alex@x.example> wrote:\n" + quote << re
            << "On Thu, 19 Nov 2026 at 16:02, Alex <alex@x.example> wrote:\n" + quote;
        // The word "unsubscribe" in the sender's own sentence is not a footer.
        QTest::newRow("a request to unsubscribe someone")
            << QStringLiteral("Hi,\n\nplease unsubscribe Tom from the supplier list by Friday.") << QString()
            << QStringLiteral("Hi,\n\nplease unsubscribe Tom from the supplier list by Friday.");
        // A "wrote:" line with neither a date nor an address is not taken as a reply header.
        QTest::newRow("a sentence that only looks like a header")
            << QStringLiteral("On Monday I wrote:\nthe budget needs your sign-off.") << QString()
            << QStringLiteral("On Monday I wrote:\nthe budget needs your sign-off.");
        // CRLF endings are normalised. The result has no "\r" and ends before the blank line.
        QTest::newRow("line ends of the wire")
            << QStringLiteral("Send it today.\r\n\r\nOn Thu, 19 Nov 2026, Alex <a@x.example> wrote:\r\n> later?") << re
            << QStringLiteral("Send it today.");
    }

    // Each row checks ownText against the whole expected string, so extra whitespace left behind
    // fails the row.
    void ownText()
    {
        QFETCH(QString, body);
        QFETCH(QString, subject);
        QFETCH(QString, own);
        QCOMPARE(morvell::ownText(body, subject), own);
    }

    // The program's e-mails and the companion's text files give the model the same text.
    void bothFormsGiveTheSameText()
    {
        // The e-mail object and the file text with the same header lines must give identical model
        // input.
        EmailMessage e;
        e.sender = QStringLiteral("Dana <dana@x.example>");
        e.subject = QStringLiteral("Re: Q3 figures");
        e.body = kAsk + QStringLiteral("\n\nOn Thu, 19 Nov 2026 at 16:02, Alex <alex@x.example> wrote:\n> late");
        // Without an offset the timestamp is local time, so the Date line shows Friday, 2026-11-20
        // in any zone.
        e.date = Timestamp::parse(QStringLiteral("2026-11-20T09:15:00.000"));
        const QString expected =
            QStringLiteral("From: Dana <dana@x.example>\nDate: Friday, 2026-11-20\nSubject: Re: Q3 "
                           "figures\n\n") +
            kAsk;
        QCOMPARE(extractionText(e), expected);
        const QString file = QStringLiteral("From: Dana <dana@x.example>\nDate: Friday, 2026-11-20\nSubject: Re: Q3 "
                                            "figures\n\n") +
                             e.body;
        // The file form parses its From/Date/Subject lines and strips the quoted history of the
        // body the same way as the object.
        QCOMPARE(extractionText(file), expected);
        // Text without the header lines is a body.
        QCOMPARE(extractionText(e.body), kAsk);
    }
};

// A core application is enough for these string checks.
QTEST_GUILESS_MAIN(TestExtractionText)
#include "test_extraction_text.moc"
