/*
 * Checks the helpers that shape fetched mail, plus the config lookup. It covers HTML flattening,
 * the body cap, the sender's zone offset from a Date header, and fallback sender and subject text.
 * It also covers message ids built from the account, value lookup through environment and
 * overrides, and loopback host detection.
 */
#include "email/normalize.h"
#include "platform/config.h"

#include <QTest>

using namespace morvell;

class TestNormalize : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void htmlToText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // Tags drop out, and the blank lines between them become one space.
        QTest::newRow("tags and runs") << "<p>Hello</p>\n\n<b>world</b>"
                                       << "Hello world";
        // Entities stay as written; no decoding happens here.
        QTest::newRow("entities kept") << "<div>Fish &amp; chips&nbsp;today</div>"
                                       << "Fish &amp; chips&nbsp;today";
        // A tag whose attributes span a newline is still removed whole.
        QTest::newRow("attributes with newlines") << "<a\nhref='x'>link</a>"
                                                  << "link";
        QTest::newRow("empty") << ""
                               << "";
    }

    void htmlToText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(normalize::htmlToText(html), text);
    }

    void capBody_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<qsizetype>("length");
        const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one emoji, two code units
        QTest::newRow("exactly 4000") << QString(4000, QLatin1Char('a')) << qsizetype(4000);
        // Bodies are cut to 4000 UTF-16 code units.
        QTest::newRow("5000") << QString(5000, QLatin1Char('a')) << qsizetype(4000);
        QTest::newRow("pair across the cut")
            << QString(3999, QLatin1Char('a')) + pair + QStringLiteral("tail") << qsizetype(3999);
        QTest::newRow("pair before the cut")
            << QString(3998, QLatin1Char('a')) + pair + QStringLiteral("tail") << qsizetype(4000);
    }

    void capBody()
    {
        QFETCH(QString, body);
        QFETCH(qsizetype, length);
        const QString capped = normalize::capBody(body);
        QCOMPARE(capped.size(), length);
        QVERIFY(!capped.back().isHighSurrogate());
    }

    // The sender's offset from a Date header; none where the header names none.
    void dateHeaderOffset_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("offset"); // -1: none
        // Offsets are seconds east of UTC, so +0900 gives 32400.
        QTest::newRow("Tokyo") << "Mon, 2 Mar 2026 08:00:00 +0900" << 9 * 3600;
        QTest::newRow("with a zone comment") << "Mon, 02 Mar 2026 08:00:00 +0900 (JST)" << 9 * 3600;
        QTest::newRow("no weekday, no seconds") << "2 Mar 2026 08:00 -0500" << -5 * 3600;
        QTest::newRow("half an hour") << "Mon, 2 Mar 2026 00:10:00 +0530" << 5 * 3600 + 1800;
        // Named zones map to their offset; PST is eight hours west.
        QTest::newRow("zone name") << "Sun, 1 Mar 2026 20:00:00 PST" << -8 * 3600;
        QTest::newRow("GMT") << "Sun, 1 Mar 2026 20:00:00 GMT" << 0;
        // -0000 marks the offset as unknown, so it yields none rather than the zero that GMT
        // gives.
        QTest::newRow("-0000 names no offset") << "Sun, 1 Mar 2026 20:00:00 -0000" << -1;
        QTest::newRow("unreadable") << "yesterday" << -1;
        QTest::newRow("missing") << "" << -1;
    }

    void dateHeaderOffset()
    {
        QFETCH(QString, header);
        QFETCH(int, offset);
        const std::optional<int> found = normalize::dateHeaderOffset(header);
        // value_or turns an empty result into the -1 that the rows use for none.
        QCOMPARE(found.value_or(-1), offset);
    }

    void fallbacks()
    {
        // A null sender and a blank subject get placeholder text, while a real subject passes
        // through unchanged.
        QCOMPARE(normalize::senderOrFallback(QString()), QStringLiteral("(unknown)"));
        QCOMPARE(normalize::subjectOrFallback(QStringLiteral("  ")), QStringLiteral("(no subject)"));
        QCOMPARE(normalize::subjectOrFallback(QStringLiteral("Hi")), QStringLiteral("Hi"));
        const Account account(MailProvider::zoho, QStringLiteral("me@zoho.com"));
        // The id joins the account address and the provider's id with a colon.
        QCOMPARE(normalize::messageId(account, QStringLiteral("42")), QStringLiteral("me@zoho.com:42"));
    }

    void configValues()
    {
        QCOMPARE(config::value(QStringLiteral("test.nothing"), QStringLiteral("default")), QStringLiteral("default"));
        // The key test.from-env is read from the environment variable MORVELL_TEST_FROM_ENV. An
        // override set afterwards wins over it.
        qputenv("MORVELL_TEST_FROM_ENV", "env");
        QCOMPARE(config::value(QStringLiteral("test.from-env"), QStringLiteral("default")), QStringLiteral("env"));
        config::setOverride(QStringLiteral("test.from-env"), QStringLiteral("override"));
        QCOMPARE(config::value(QStringLiteral("test.from-env"), QStringLiteral("default")), QStringLiteral("override"));
        // Overrides are cleared so that the checks below and later tests see none.
        config::clearOverrides();
        QVERIFY(config::isLoopbackHost(QStringLiteral("127.0.0.1")));
        // Any 127.x.y.z address counts as loopback, as do bracketed ::1 and localhost. A private
        // 10.x address and a public host name do not.
        QVERIFY(config::isLoopbackHost(QStringLiteral("127.8.9.1")));
        QVERIFY(config::isLoopbackHost(QStringLiteral("[::1]")));
        QVERIFY(config::isLoopbackHost(QStringLiteral("localhost")));
        QVERIFY(!config::isLoopbackHost(QStringLiteral("10.0.0.1")));
        QVERIFY(!config::isLoopbackHost(QStringLiteral("gmail.googleapis.com")));
    }
};

QTEST_GUILESS_MAIN(TestNormalize)
#include "test_normalize.moc"
