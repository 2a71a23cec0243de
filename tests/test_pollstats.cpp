// A sensor's diagnostics window: counts by verdict, reply time percentiles, lost share and the
// failures in a row, which carry on across windows while the counts start again. Late replies
// are counted apart, here and in the metrics.
#include "gatewaymetrics.h"
#include "pollstats.h"

#include <QJsonObject>
#include <QTimeZone>
#include <QtTest>

namespace {
// The line is left unset; the metrics tests fill it in because it is one of their labels. A reply
// time of -1 stands for a poll that got no answer.
SensorReading poll(Verdict verdict, double replyMs) {
    SensorReading r;
    r.sensorId = QStringLiteral("s");
    r.verdict = verdict;
    r.replyMs = replyMs;
    return r;
}
} // namespace

// The same kind of reading is fed to two consumers: PollStats, which hands out a window and starts
// over, and GatewayMetrics, which renders its state as text on request.
class TestPollStats : public QObject {
    Q_OBJECT
private slots:
    // The expected values follow the nearest rank: sort, then take the element at share times
    // count, rounded up. For four values and 0.5 that is the second, 2, where an interpolated
    // median would be 2.5. The result is thus always a time that was measured.
    void percentile_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("share");
        QTest::addColumn<double>("expected");
        // With no values there is no rank to take, and -1 is returned, which cannot be mistaken
        // for a measured time.
        QTest::newRow("empty") << QList<double>{} << 0.5 << -1.0;
        QTest::newRow("one") << QList<double>{7} << 0.95 << 7.0;
        QTest::newRow("median of four, unsorted") << QList<double>{4, 1, 3, 2} << 0.5 << 2.0;
        // The rank is 0.95 × 20 = 19, so the single outlier of 100 does not show.
        QTest::newRow("p95 of twenty")
            << QList<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 100}
            << 0.95 << 19.0;
        QTest::newRow("p100") << QList<double>{1, 2, 3} << 1.0 << 3.0;
    }
    void percentile() {
        QFETCH(QList<double>, values);
        QFETCH(double, share);
        QFETCH(double, expected);
        QCOMPARE(PollStats::percentile(values, share), expected);
    }

    // Three of the four polls have a time: 10, 20 and 30 once sorted. The median is rank 2 (1.5
    // rounded up), the 95th percentile rank 3 (2.85 rounded up). Two of the four were not ok,
    // hence 50 percent lost and two failures in a row.
    void windowCountsAndStartsAgain() {
        PollStats s;
        s.add(poll(Verdict::Ok, 10));
        s.add(poll(Verdict::Ok, 30));
        s.add(poll(Verdict::BadCrc, 20));
        s.add(poll(Verdict::NoReply, -1));
        QCOMPARE(s.consecutiveFailures(), 2);
        // Taking the window also clears it, so a second call does not return the same figures. The
        // length is given by the caller and comes back as window_s.
        const QJsonObject w = s.takeWindow(60);
        QCOMPARE(w.value("polls").toInt(), 4);
        QCOMPARE(w.value("window_s").toInt(), 60);
        QCOMPARE(w.value("verdicts").toObject().value("ok").toInt(), 2);
        QCOMPARE(w.value("verdicts").toObject().value("bad_crc").toInt(), 1);
        QCOMPARE(w.value("verdicts").toObject().value("no_reply").toInt(), 1);
        QCOMPARE(w.value("reply_ms_p50").toDouble(), 20.0); // the no-reply has no time
        QCOMPARE(w.value("reply_ms_p95").toDouble(), 30.0);
        QCOMPARE(w.value("lost_pct").toDouble(), 50.0);
        QCOMPARE(w.value("consecutive_failures").toInt(), 2);

        // The next window: nothing polled yet, the failures in a row still there.
        const QJsonObject empty = s.takeWindow(60);
        // A window without polls gives null for the reply time, so that it does not read as a fast
        // reply, and 0 for the lost share, where a plain division would be 0 by 0.
        QCOMPARE(empty.value("polls").toInt(), 0);
        QVERIFY(empty.value("reply_ms_p50").isNull());
        QCOMPARE(empty.value("lost_pct").toDouble(), 0.0);
        QCOMPARE(empty.value("consecutive_failures").toInt(), 2);
        // A single ok reading ends the row of failures.
        s.add(poll(Verdict::Ok, 5));
        QCOMPARE(s.consecutiveFailures(), 0);
    }

    // A late reply is counted as late: not a poll, not ok, the lost share as the polls make it.
    void lateRepliesAreCountedApart() {
        // The late reply arrives between two polls. One of two polls was lost, which makes 50
        // percent; counted as a third poll, it would bring the share down to about 33.
        PollStats s;
        s.add(poll(Verdict::NoReply, -1));
        s.addLate();
        s.add(poll(Verdict::Ok, 10));
        const QJsonObject w = s.takeWindow(60);
        QCOMPARE(w.value("polls").toInt(), 2);
        QCOMPARE(w.value("late_replies").toInt(), 1);
        QCOMPARE(w.value("verdicts").toObject().value("ok").toInt(), 1);
        QVERIFY(!w.value("verdicts").toObject().contains("late"));
        QCOMPARE(w.value("lost_pct").toDouble(), 50.0);
        // The late count belongs to the window and starts again with it, unlike the failures in a
        // row.
        QCOMPARE(s.takeWindow(60).value("late_replies").toInt(), 0);
    }

    void metricsCountLateRepliesApart() {
        GatewayMetrics m;
        SensorReading r = poll(Verdict::NoReply, -1);
        r.line = QStringLiteral("l");
        m.add(r);
        // The verdict is ok and a CO2 value is set, so this would pass for a good reading if
        // addLate treated it as add does.
        SensorReading late = poll(Verdict::Ok, 1500);
        late.line = QStringLiteral("l");
        late.co2Ppm = 612; // whatever it carries, it is no reading
        m.addLate(late);
        m.addLate(late);
        const QByteArray text = m.text({});
        QVERIFY2(text.contains("ppmscope_late_replies_total{sensor=\"s\",line=\"l\"} 2\n"),
                 text.constData());
        QVERIFY2(text.contains("verdict=\"no_reply\"} 1\n"), text.constData());
        QVERIFY2(!text.contains("verdict=\"ok\""), text.constData());    // not a clean poll
        QVERIFY2(!text.contains("ppmscope_co2_ppm{"), text.constData()); // no reading kept
    }

    // A value gauge only while the sensor is online and its reading younger than three
    // periods; the time of the last reading always; base units.
    void metricsShowOnlyFreshValues_data() {
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("ageMs");
        QTest::addColumn<bool>("shown");
        QTest::newRow("online, fresh") << true << 2500 << true;
        // The limit is inclusive: with a period of 1000 ms an age of 3000 is still shown and 3001
        // is not.
        QTest::newRow("online, three periods old") << true << 3000 << true;
        QTest::newRow("online, stale") << true << 3001 << false;
        QTest::newRow("offline, fresh") << false << 10 << false;
    }
    void metricsShowOnlyFreshValues() {
        QFETCH(bool, online);
        QFETCH(int, ageMs);
        QFETCH(bool, shown);
        GatewayMetrics m;
        SensorReading r = poll(Verdict::Ok, 20);
        r.line = QStringLiteral("l");
        r.time = QDateTime(QDate(2026, 12, 14), QTime(10, 0), QTimeZone::utc());
        r.co2Ppm = 612;
        r.temperatureC = 21.5;
        r.humidityPct = 45.5;
        r.pressureKpa = 101.32;
        m.add(r);
        m.setSensorOnline("s", "l", online);
        // The time comes in with the gauges instead of from the clock, so the age is exactly ageMs
        // however slowly the test runs.
        GatewayMetrics::Gauges g;
        g.periodMs.insert("s", 1000);
        g.now = r.time.addMSecs(ageMs);
        const QByteArray text = m.text(g);
        const QByteArray labels = "{sensor=\"s\",line=\"l\"} ";
        // This is checked in all rows, the stale and offline ones included.
        QVERIFY2(text.contains("ppmscope_last_reading_timestamp_seconds" + labels +
                               QByteArray::number(r.time.toSecsSinceEpoch()) + ".000\n"),
                 text.constData());
        // Humidity goes out as a ratio (45.5 percent becomes 0.455) and pressure in pascals
        // (101.32 kPa becomes 101320). Temperature and CO2 keep their numbers.
        const QList<QByteArray> values{"ppmscope_co2_ppm" + labels + "612\n",
                                       "ppmscope_temperature_celsius" + labels + "21.5\n",
                                       "ppmscope_humidity_ratio" + labels + "0.455\n",
                                       "ppmscope_pressure_pascals" + labels + "101320\n"};
        // One comparison serves both outcomes: in the rows that hide the values, each of these
        // lines must be absent.
        for (const QByteArray& v : values)
            QVERIFY2(text.contains(v) == shown, text.constData());
        QVERIFY(!text.contains("percent"));
        QVERIFY(!text.contains("_kpa"));

        // Forgetting goes further than being offline: even the time of the last reading
        // disappears, with everything else labelled with this sensor.
        m.forget("s");
        const QByteArray after = m.text(g);
        QVERIFY2(!after.contains("sensor=\"s\""), after.constData());
    }
};

QTEST_GUILESS_MAIN(TestPollStats)
#include "test_pollstats.moc"
