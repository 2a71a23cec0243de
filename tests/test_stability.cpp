// The stability verdict on series of CO2 readings: flat, ramps, noise, a spike, too little.
#include "stability.h"

#include <QTest>
#include <cmath>
#include <functional>
#include <random>

using Series = std::function<double(double)>; // ppm at a time in seconds

// Feeds made-up CO2 series through a StabilityWatch and compares the verdict with worked figures.
// verdict_data() describes each series as a function of time, and verdict() samples it once a
// second and asks for the verdict at the last reading. The other two tests change the limits on
// readings already kept, and check the wording shown to the user. Series is declared a metatype so
// that a QTest column can carry it.
Q_DECLARE_METATYPE(Series)

class TestStability : public QObject {
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
    void limitsAreTheOperators();
    void text();
};

void TestStability::verdict_data() {
    QTest::addColumn<Series>("series");
    QTest::addColumn<double>("durationSec"); // readings from 0 to this, one a second
    QTest::addColumn<bool>("stable");
    QTest::addColumn<bool>("enoughData");
    QTest::addColumn<double>("spread"); // expected, -1: not checked
    QTest::addColumn<double>("slope");  // expected ppm/min, NaN: not checked
    // The unchecked slope is NaN because a negative slope is a real result; for the spread, -1 is
    // free to mean that.
    const double any = std::nan("");

    QTest::newRow("flat") << Series([](double) { return 650.0; }) << 600.0 << true << true << 0.0
                          << 0.0;
    // The window holds 300 s, so the spread is 300 / 20 = 15 ppm, inside the 20 allowed. The slope
    // of 3 alone makes this unstable.
    QTest::newRow("ramp 3 ppm/min")
        << Series([](double t) { return 500 + t / 20; }) << 600.0 << false << true << 15.0 << 3.0;
    QTest::newRow("slow ramp 1 ppm/min inside the spread")
        << Series([](double t) { return 500 + t / 60; }) << 600.0 << true << true << -1.0 << 1.0;
    // The spread is 300 / 24 = 12.5 ppm, within the limit, so this row fails unless the slope is
    // judged by its size, whatever its sign.
    QTest::newRow("falling 2.5 ppm/min")
        << Series([](double t) { return 900 - t / 24; }) << 600.0 << false << true << -1.0 << -2.5;
    // The ramp ends at 200 s and the window begins at 300 s, so the old readings must not count.
    QTest::newRow("steep ramp long ago, flat in the window")
        << Series([](double t) { return t < 200 ? 400 + t : 600.0; }) << 600.0 << true << true
        << 0.0 << 0.0;
    // The generator is seeded from the time, so a series gives the same readings at each run. An
    // amplitude of 8 spreads at most 16 ppm; 15 can reach 30.
    auto noisy = [](double amplitude) {
        return Series([amplitude](double t) {
            std::mt19937 gen(uint32_t(t * 7 + 1));
            return 700 + std::uniform_real_distribution<double>(-amplitude, amplitude)(gen);
        });
    };
    QTest::newRow("noise +-8 ppm") << noisy(8) << 600.0 << true << true << -1.0 << any;
    QTest::newRow("noise +-15 ppm") << noisy(15) << 600.0 << false << true << -1.0 << any;
    QTest::newRow("one spike of 60 ppm")
        << Series([](double t) { return int(t) == 500 ? 710.0 : 650.0; }) << 600.0 << false << true
        << 60.0 << any;
    QTest::newRow("spike out of the window")
        << Series([](double t) { return int(t) == 200 ? 710.0 : 650.0; }) << 600.0 << true << true
        << 0.0 << 0.0;
    // Spread and slope are still worked out when the data is too short for a verdict.
    QTest::newRow("flat but only 3 minutes")
        << Series([](double) { return 650.0; }) << 180.0 << false << false << 0.0 << 0.0;
    QTest::newRow("flat for 4 minutes is enough")
        << Series([](double) { return 650.0; }) << 240.0 << true << true << 0.0 << 0.0;
    QTest::newRow("two readings") << Series([](double) { return 650.0; }) << 1.0 << false << false
                                  << -1.0 << any;
}

void TestStability::verdict() {
    QFETCH(Series, series);
    QFETCH(double, durationSec);
    QFETCH(bool, stable);
    QFETCH(bool, enoughData);
    QFETCH(double, spread);
    QFETCH(double, slope);
    StabilityWatch watch;        // the defaults: 5 min, 20 ppm, 2 ppm/min
    const double origin = 1.0e6; // times far from zero, as a monotonic clock gives them
    // Both ends are included: 600 s gives 601 readings.
    for (double t = 0; t <= durationSec; t += 1)
        watch.add(origin + t, series(t));
    const StabilityVerdict v = watch.verdict(origin + durationSec);
    QCOMPARE(v.enoughData, enoughData);
    QCOMPARE(v.stable, stable);
    if (spread >= 0)
        QVERIFY2(std::abs(v.spreadPpm - spread) < 1e-6, qPrintable(QString::number(v.spreadPpm)));
    if (!std::isnan(slope))
        QVERIFY2(std::abs(v.slopePpmPerMin - slope) < 1e-6,
                 qPrintable(QString::number(v.slopePpmPerMin)));
    // The window keeps both its edges: 300 to 600 s is 301 readings.
    if (durationSec >= 300) QCOMPARE(v.samples, 301);
}

void TestStability::limitsAreTheOperators() {
    StabilityWatch watch;
    for (double t = 0; t <= 120; t += 0.5)
        watch.add(t, 500 + t / 20);          // 3 ppm/min, 6 ppm spread
    QVERIFY(!watch.verdict(120).enoughData); // 2 minutes of a 5-minute window
    // Window in seconds, spread in ppm, slope in ppm/min. Readings come every half second, so 60
    // to 120 s holds 121 of them.
    watch.setLimits({60, 20, 5});
    StabilityVerdict v = watch.verdict(120);
    QVERIFY(v.enoughData);
    QVERIFY(v.stable);
    QCOMPARE(v.samples, 121);
    watch.setLimits({60, 2, 5}); // the 3 ppm spread of the last minute is too much
    QVERIFY(!watch.verdict(120).stable);
    // The spread of 3 ppm passes again; the slope of 3 is just over 2.9.
    watch.setLimits({60, 20, 2.9});
    QVERIFY(!watch.verdict(120).stable);
    // Readings stop: the window empties.
    v = watch.verdict(400);
    QCOMPARE(v.samples, 0);
    QVERIFY(!v.stable);
}

void TestStability::text() {
    StabilityVerdict v;
    QCOMPARE(stabilityText(v), QStringLiteral("未稳定 · 数据不足"));
    // The spread is shown in whole ppm, the slope with one decimal and its sign, even when
    // positive.
    v = {true, true, 300, 12.4, 0.84, 300};
    QCOMPARE(stabilityText(v), QStringLiteral("稳定 · 波动 12 ppm · 斜率 +0.8 ppm/min"));
    v.stable = false;
    v.slopePpmPerMin = -3.25;
    QCOMPARE(stabilityWord(v), QStringLiteral("未稳定"));
    // -3.25 is exact in binary and lies halfway, so either rounding is accepted.
    QVERIFY(stabilityText(v).endsWith(QStringLiteral("-3.2 ppm/min")) ||
            stabilityText(v).endsWith(QStringLiteral("-3.3 ppm/min")));
}

QTEST_GUILESS_MAIN(TestStability)
#include "test_stability.moc"
