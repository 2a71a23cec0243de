// The trend's memory: decimation keeps every column's min and max (spikes stay), gaps stay
// gaps, the statistics of a span, the values of a reading, and a day at 20 a second bounded.
#include "trendhistory.h"

#include <QTest>
#include <cmath>
#include <map>
#include <random>

namespace {

// Readings at `hz` for `seconds`, noise around 600 ppm, a spike every so often.
struct Generated {
    std::vector<double> t;
    std::vector<float> v;
};

Generated generate(double seconds, double hz, uint32_t seed) {
    Generated g;
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0, 3);
    std::uniform_int_distribution<int> spike(0, 997);
    const qint64 n = qint64(seconds * hz);
    for (qint64 i = 0; i < n; ++i) {
        float value = 600 + noise(gen);
        if (spike(gen) == 0) value += (i % 2 ? 400.0f : -300.0f);
        g.t.push_back(double(i) / hz);
        g.v.push_back(value);
    }
    return g;
}

TrendValues co2Only(float v) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {v, nan, nan, nan};
}

Transaction readOf(QList<uint16_t> registers, Verdict verdict = Verdict::Ok) {
    Transaction t;
    t.reading.kind = RequestKind::Read;
    t.reading.verdict = verdict;
    t.reading.startRegister = 0;
    t.reading.registers = registers;
    return t;
}

} // namespace

class TestTrendHistory : public QObject {
    Q_OBJECT
private slots:
    void keepsEveryColumnsMinAndMax_data();
    void keepsEveryColumnsMinAndMax();
    void fewReadingsAsTheyCame();
    void spanBeforeTheFirstReading();
    void gapsStayGaps();
    void dayAtTwentyAPerSecondIsBounded();
    void latestReadingsFillThenWrap_data();
    void latestReadingsFillThenWrap();
    void values_data();
    void values();
};

void TestTrendHistory::keepsEveryColumnsMinAndMax_data() {
    QTest::addColumn<int>("rawCapacity");
    QTest::addColumn<int>("maxBuckets");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("from"); // the span's start, seconds
    QTest::newRow("latest readings, 10 min in 60 columns") << 20000 << 100000 << 600.0 << 60 << 0.0;
    QTest::newRow("latest readings, last 5 min") << 20000 << 100000 << 600.0 << 30 << 300.0;
    QTest::newRow("one-second buckets") << 1000 << 100000 << 600.0 << 60 << 0.0;
    QTest::newRow("one-second buckets, a part") << 1000 << 100000 << 600.0 << 20 << 200.0;
    QTest::newRow("buckets halved twice") << 1000 << 200 << 600.0 << 15 << 0.0; // 4 s buckets
}

// Each column of the view is the min and max of exactly the readings in it: checked against
// every reading. Columns are whole buckets here (10 s, aligned), so both paths are exact.
void TestTrendHistory::keepsEveryColumnsMinAndMax() {
    QFETCH(int, rawCapacity);
    QFETCH(int, maxBuckets);
    QFETCH(double, seconds);
    QFETCH(int, columns);
    QFETCH(double, from);
    const Generated g = generate(seconds, 20, 7);
    TrendHistory history(rawCapacity, 1.0, maxBuckets);
    for (size_t i = 0; i < g.t.size(); ++i)
        history.add(g.t[i], co2Only(g.v[i]));
    const double to = seconds - 1.0 / 20;
    const double width = (seconds - from) / columns;
    QVERIFY(std::fmod(width, history.bucketSec()) == 0);

    std::map<int, std::pair<float, float>> expected; // column -> min, max
    double sum = 0, sumSq = 0;
    qint64 count = 0;
    for (size_t i = 0; i < g.t.size(); ++i) {
        if (g.t[i] < from) continue;
        const int c = std::min(columns - 1, int((g.t[i] - from) / width));
        auto it = expected.find(c);
        if (it == expected.end()) it = expected.emplace(c, std::make_pair(g.v[i], g.v[i])).first;
        it->second.first = std::min(it->second.first, g.v[i]);
        it->second.second = std::max(it->second.second, g.v[i]);
        sum += g.v[i];
        sumSq += double(g.v[i]) * g.v[i];
        ++count;
    }
    const TrendHistory::View view = history.view(TrendCo2, from, to, columns);
    QVERIFY(view.decimated);
    QCOMPARE(view.t.size(), 2 * columns); // no gaps in this series
    for (int c = 0; c < columns; ++c) {
        const float a = float(view.v[2 * c]), b = float(view.v[2 * c + 1]);
        QCOMPARE(std::min(a, b), expected[c].first);
        QCOMPARE(std::max(a, b), expected[c].second);
        QVERIFY(view.t[2 * c] >= from + c * width && view.t[2 * c + 1] <= from + (c + 1) * width);
    }
    QCOMPARE(view.stats.count, count);
    const double mean = sum / double(count);
    QVERIFY(std::abs(view.stats.mean - mean) < 1e-6);
    QVERIFY(std::abs(view.stats.sd - std::sqrt(sumSq / double(count) - mean * mean)) < 1e-3);
    double low = INFINITY, high = -INFINITY;
    for (const auto& [c, mm] : expected) {
        low = std::min(low, double(mm.first));
        high = std::max(high, double(mm.second));
    }
    QCOMPARE(view.stats.min, low);
    QCOMPARE(view.stats.max, high);
    QVERIFY(high > 900); // the spikes are in there
}

void TestTrendHistory::fewReadingsAsTheyCame() {
    TrendHistory history;
    for (int i = 0; i < 100; ++i)
        history.add(1000 + i * 0.5, co2Only(float(500 + i)));
    const TrendHistory::View view = history.view(TrendCo2, 1010, 1020, 800);
    QVERIFY(!view.decimated);
    QCOMPARE(view.t.size(), 21); // 1010, 1010.5, ... 1020
    QCOMPARE(view.t.first(), 1010.0);
    QCOMPARE(view.v.first(), 520.0);
    QCOMPARE(view.v.last(), 540.0);
    QCOMPARE(view.stats.count, 21);
    QCOMPARE(view.stats.mean, 530.0);
    QCOMPARE(view.stats.min, 520.0);
    QCOMPARE(view.stats.max, 540.0);
    QVERIFY(std::abs(view.stats.sd - std::sqrt((21.0 * 21 - 1) / 12)) < 1e-9);
    // A series that no reading carried: nothing.
    QCOMPARE(history.view(TrendTemperature, 1000, 1100, 800).stats.count, 0);
}

void TestTrendHistory::gapsStayGaps() {
    TrendHistory history;
    for (int i = 0; i < 10; ++i)
        history.add(i * 0.1, co2Only(600));
    history.addGap(1.0); // a request without an ok reply
    for (int i = 11; i < 20; ++i)
        history.add(i * 0.1, co2Only(610));
    // The poll stopped for a minute and came back: its first reading does not join the last.
    for (int i = 0; i < 10; ++i)
        history.add(62 + i * 0.1, co2Only(620), i > 0);

    TrendHistory::View view = history.view(TrendCo2, 0, 70, 1000);
    QVERIFY(!view.decimated);
    QList<int> gaps;
    for (int i = 0; i < view.v.size(); ++i)
        if (std::isnan(view.v[i])) gaps << i;
    QCOMPARE(gaps.size(), 2);
    QCOMPARE(view.v[gaps[0] - 1], 600.0);
    QCOMPARE(view.v[gaps[0] + 1], 610.0);
    QCOMPARE(view.v[gaps[1] - 1], 610.0);
    QCOMPARE(view.v[gaps[1] + 1], 620.0);
    QCOMPARE(view.stats.count, 29);

    // Decimated, the empty columns of the stopped minute are one gap.
    view = history.view(TrendCo2, 0, 70, 7);
    QVERIFY(view.decimated);
    int nans = 0;
    for (const double v : view.v)
        nans += std::isnan(v) ? 1 : 0;
    QCOMPARE(nans, 1);
    QVERIFY(std::isnan(view.v[2]));
}

// 24 hours at 20 readings a second: 1.7 million readings in bounded memory, the spike of one
// reading still visible at the day's view, and every view a few thousand points at most.
void TestTrendHistory::dayAtTwentyAPerSecondIsBounded() {
    TrendHistory history;
    const qint64 n = 24LL * 3600 * 20;
    for (qint64 i = 0; i < n; ++i) {
        const double t = double(i) / 20;
        history.add(t, {i == 3 * 3600 * 20 ? 5000.0f : float(600 + i % 7), 21.5f, 45.0f, 101.3f});
    }
    QCOMPARE(history.readings(), n);
    QVERIFY2(history.memoryBytes() < 30LL * 1024 * 1024,
             qPrintable(QString::number(history.memoryBytes())));
    for (const double span : {60.0, 600.0, 3600.0, 86400.0}) {
        const TrendHistory::View view =
            history.view(TrendCo2, history.lastTime() - span, history.lastTime(), 1600);
        QVERIFY(view.t.size() <= 2 * 1600 + 1);
        QVERIFY(view.stats.count > 0);
    }
    const TrendHistory::View day = history.view(TrendCo2, 0, history.lastTime(), 1600);
    QCOMPARE(day.stats.max, 5000.0);
    QVERIFY(std::find(day.v.begin(), day.v.end(), 5000.0) != day.v.end());
    QCOMPARE(day.stats.count, n);
}

void TestTrendHistory::latestReadingsFillThenWrap_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("clearedFirst"); // a run before, then clear()
    QTest::newRow("filling") << 3 << false;
    QTest::newRow("just full") << 5 << false;
    QTest::newRow("wrapped") << 12 << false;
    QTest::newRow("filling after a clear") << 3 << true;
    QTest::newRow("wrapped after a clear") << 7 << true;
}

// The latest readings, five here: taken as they come until the ring is full, then the oldest
// make way; the memory is what the ring was given at the start, whatever it holds.
void TestTrendHistory::latestReadingsFillThenWrap() {
    QFETCH(int, count);
    QFETCH(bool, clearedFirst);
    TrendHistory history(5, 1.0, 1000);
    const qint64 bytes = history.memoryBytes();
    if (clearedFirst) {
        for (int i = 0; i < 9; ++i)
            history.add(i * 0.5, co2Only(float(900 + i)));
        history.clear();
        QVERIFY(history.empty());
    }
    for (int i = 0; i < count; ++i)
        history.add(100 + i * 0.5, co2Only(float(500 + i)));
    QCOMPARE(history.memoryBytes(), bytes);
    QCOMPARE(history.readings(), qint64(count));
    // The span of the last five readings comes from the ring as the readings came.
    const int kept = std::min(count, 5);
    const double from = 100 + (count - kept) * 0.5;
    const TrendHistory::View view = history.view(TrendCo2, from, history.lastTime(), 800);
    QVERIFY(!view.decimated);
    QCOMPARE(view.t.size(), kept);
    for (int i = 0; i < kept; ++i) {
        QCOMPARE(view.t.at(i), from + i * 0.5);
        QCOMPARE(view.v.at(i), double(500 + count - kept + i));
    }
}

void TestTrendHistory::values_data() {
    QTest::addColumn<Transaction>("t");
    QTest::addColumn<QList<double>>("expected"); // -1: NaN
    QTest::newRow("two registers: co2 only") << readOf({612, 0}) << QList<double>{612, -1, -1, -1};
    QTest::newRow("seven registers")
        << readOf({612, 0, 2150, 0, 45300, 0, 10132}) << QList<double>{612, 21.5, 45.3, 101.32};
    QTest::newRow("five registers")
        << readOf({612, 0, 2150, 0, 45300}) << QList<double>{612, 21.5, 45.3, -1};
    QTest::newRow("no reply") << readOf({}, Verdict::NoReply) << QList<double>{-1, -1, -1, -1};
}

void TestTrendHistory::spanBeforeTheFirstReading() {
    // A minute's span in the first seconds of a run (or of a sensor that joined later): the
    // readings as they came, not one-second buckets with gaps between them.
    TrendHistory history;
    for (int i = 0; i <= 50; ++i)
        history.add(10.0 + i * 0.1, co2Only(float(500 + i)));
    const TrendHistory::View view = history.view(TrendCo2, -45.0, 15.0, 900);
    QCOMPARE(view.t.size(), 51);
    for (int i = 0; i < view.v.size(); ++i)
        QCOMPARE(view.v[i], 500.0 + i);
    QCOMPARE(view.stats.count, 51);
}

void TestTrendHistory::values() {
    QFETCH(Transaction, t);
    QFETCH(QList<double>, expected);
    const TrendValues v = trendValues(t);
    for (int s = 0; s < TrendSeriesCount; ++s) {
        if (expected[s] < 0)
            QVERIFY(std::isnan(v[size_t(s)]));
        else
            QVERIFY2(std::abs(v[size_t(s)] - expected[s]) < 1e-4,
                     qPrintable(QString::number(v[size_t(s)])));
    }
    QCOMPARE(anyValue(v), expected[0] >= 0);
}

QTEST_GUILESS_MAIN(TestTrendHistory)
#include "test_trendhistory.moc"
