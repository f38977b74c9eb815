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
        QTest::newRow("tags and runs") << "<p>Hello</p>\n\n<b>world</b>"
                                       << "Hello world";
        QTest::newRow("entities kept") << "<div>Fish &amp; chips&nbsp;today</div>"
                                       << "Fish &amp; chips&nbsp;today";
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

    void fallbacks()
    {
        QCOMPARE(normalize::senderOrFallback(QString()), QStringLiteral("(unknown)"));
        QCOMPARE(normalize::subjectOrFallback(QStringLiteral("  ")), QStringLiteral("(no subject)"));
        QCOMPARE(normalize::subjectOrFallback(QStringLiteral("Hi")), QStringLiteral("Hi"));
        const Account account(MailProvider::zoho, QStringLiteral("me@zoho.com"));
        QCOMPARE(normalize::messageId(account, QStringLiteral("42")), QStringLiteral("me@zoho.com:42"));
    }

    void configValues()
    {
        QCOMPARE(config::value(QStringLiteral("test.nothing"), QStringLiteral("default")), QStringLiteral("default"));
        qputenv("MORVELL_TEST_FROM_ENV", "env");
        QCOMPARE(config::value(QStringLiteral("test.from-env"), QStringLiteral("default")), QStringLiteral("env"));
        config::setOverride(QStringLiteral("test.from-env"), QStringLiteral("override"));
        QCOMPARE(config::value(QStringLiteral("test.from-env"), QStringLiteral("default")), QStringLiteral("override"));
        config::clearOverrides();
        QVERIFY(config::isLoopbackHost(QStringLiteral("127.0.0.1")));
        QVERIFY(config::isLoopbackHost(QStringLiteral("127.8.9.1")));
        QVERIFY(config::isLoopbackHost(QStringLiteral("[::1]")));
        QVERIFY(config::isLoopbackHost(QStringLiteral("localhost")));
        QVERIFY(!config::isLoopbackHost(QStringLiteral("10.0.0.1")));
        QVERIFY(!config::isLoopbackHost(QStringLiteral("gmail.googleapis.com")));
    }
};

QTEST_GUILESS_MAIN(TestNormalize)
#include "test_normalize.moc"
