// Naming /etc/localtime in TZ must leave local time as it was, and a zone the user chose alone.
#include "platform/local_time.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTest>
#include <QTimeZone>

using namespace morvell;

class TestLocalTime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesTheSystemZoneOnlyWhenUnset_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QByteArray>("after");
        // A null QByteArray marks TZ as unset; readLocalTimeZoneOnce is then expected to set it to
        // the system file's path with a leading colon.
        QTest::newRow("unset: the system's file") << QByteArray() << QByteArray(":/etc/localtime");
        QTest::newRow("the user's zone stays") << QByteArray("Pacific/Auckland") << QByteArray("Pacific/Auckland");
    }

    void namesTheSystemZoneOnlyWhenUnset()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QByteArray, after);
        if (!QFileInfo::exists(QStringLiteral("/etc/localtime")))
            QSKIP("this machine has no /etc/localtime");
        // isNull, not isEmpty, selects the unset row.
        if (tz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", tz);
        // tzset makes the C library reread TZ before the baseline offset and zone id are taken.
        tzset();
        // One fixed instant, so the offsets before and after are compared at the same moment.
        const QDateTime moment = QDateTime::fromSecsSinceEpoch(1'780'000'000);
        const int offset = moment.toLocalTime().offsetFromUtc();
        const QByteArray zone = QTimeZone::systemTimeZoneId();

        // The offset and zone id captured before this call must match afterwards, so naming the
        // zone changes nothing the process already used.
        readLocalTimeZoneOnce();
        QCOMPARE(qgetenv("TZ"), after);
        QCOMPARE(moment.toLocalTime().offsetFromUtc(), offset);
        QCOMPARE(QTimeZone::systemTimeZoneId(), zone);
    }
};

QTEST_GUILESS_MAIN(TestLocalTime)
#include "test_local_time.moc"
