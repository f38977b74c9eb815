#include "core/backoff.h"

#include <QTest>

using namespace morvell;
using namespace std::chrono_literals;

// The pauses between reconnection attempts.
class TestBackoff : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The n-th pause of a series (counted from 0) at a place in the jitter band.
    void pauses_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("unit");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("first, middle of the band") << 0 << 0.5 << qint64(2000);
        QTest::newRow("first, shortest") << 0 << 0.0 << qint64(1600);
        QTest::newRow("first, longest") << 0 << 1.0 << qint64(2400);
        QTest::newRow("second doubles") << 1 << 0.5 << qint64(4000);
        QTest::newRow("fifth") << 4 << 0.5 << qint64(32000);
        QTest::newRow("reaches the ceiling") << 8 << 0.5 << qint64(300000);
        QTest::newRow("stays at the ceiling") << 200 << 0.5 << qint64(300000);
        QTest::newRow("ceiling, longest") << 200 << 1.0 << qint64(360000);
        QTest::newRow("out-of-band unit is clamped") << 0 << 7.0 << qint64(2400);
    }

    void pauses()
    {
        QFETCH(int, attempt);
        QFETCH(double, unit);
        QFETCH(qint64, ms);
        Backoff backoff;
        for (int i = 0; i < attempt; ++i)
            backoff.next(0.5);
        QCOMPARE(backoff.next(unit).count(), ms);
        QCOMPARE(backoff.attempts(), attempt + 1);
    }

    // A success starts the next series from the first pause again.
    void resetStartsOver()
    {
        Backoff backoff(1s, 60s, 0.0);
        backoff.next();
        backoff.next();
        QCOMPARE(backoff.next().count(), 4000);
        backoff.reset();
        QCOMPARE(backoff.next().count(), 1000);
    }

    // Random pauses stay inside the band and never below a millisecond.
    void randomPausesStayInTheBand()
    {
        Backoff backoff(3s, 10s, 0.25);
        for (int i = 0; i < 50; ++i) {
            const auto pause = backoff.next();
            const qint64 base = std::min<qint64>(3000LL << std::min(i, 10), 10000);
            QVERIFY2(pause.count() >= base * 3 / 4 && pause.count() <= base * 5 / 4, qPrintable(QString::number(i)));
        }
    }
};

QTEST_GUILESS_MAIN(TestBackoff)
#include "test_backoff.moc"
