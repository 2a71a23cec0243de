// The trend window: following a span, pausing when the operator moves the axis, gaps, further
// series, the statistics and the cursor, export as PNG and SVG, and a day of readings drawn
// quickly at every span.
#include "judge.h"
#include "transactionfeed.h"
#include "trendwindow.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace {

constexpr qint64 MonoStart = 5000000000LL;       // µs
constexpr qint64 WallStart = 1700000000000000LL; // µs, 2023-11-14

// A measurement read at `ms` after the start: seven registers, or no reply.
Transaction reading(qint64 ms, int ppm, bool ok = true) {
    Transaction t;
    t.origin = Origin::Operator;
    t.request = QByteArray::fromHex("0103000000074408");
    t.reading.kind = RequestKind::Read;
    t.reading.verdict = ok ? Verdict::Ok : Verdict::NoReply;
    t.reading.address = 1;
    t.reading.function = 3;
    t.reading.startRegister = 0;
    t.reading.requestSent = {MonoStart + ms * 1000 - 20000, WallStart + ms * 1000 - 20000};
    if (ok) {
        t.reading.registers = {uint16_t(ppm), 0, 2150, 0, 45300, 0, 10132};
        t.reading.replyReceived = {MonoStart + ms * 1000, WallStart + ms * 1000};
    }
    return t;
}

// The multi-sensor poll's read of one register at `address`: a value, or no reply.
Transaction sensorReading(int address, qint64 ms, int ppm, bool ok = true) {
    Transaction t = reading(ms, ppm, ok);
    t.origin = Origin::MultiPoll;
    t.request = withCrc(QByteArray::fromHex("000300000001"));
    t.request[0] = char(address);
    t.request = withCrc(t.request.left(6));
    t.reading.address = uint8_t(address);
    if (ok) t.reading.registers = {uint16_t(ppm)};
    return t;
}

double at(qint64 ms) {
    return double(WallStart + ms * 1000) / 1e6;
}

} // namespace

class TestTrendWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void followsTheSpan_data();
    void followsTheSpan();
    void movingTheAxisPausesFollowing();
    void valueAxisReadsWell_data();
    void valueAxisReadsWell();
    void gapsAndSeries();
    void statsAndCursor();
    void exportsPngAndSvg();
    void seriesPerSensorBesideTheOperators();
    void dayDrawsBoundedPoints();
    void legendPointsAndColours();

private:
    // Two minutes at 10 a second, 600 + i % 50; no reply from 60.0 s to 61.0 s.
    void feedTwoMinutes();
    QCPGraph* co2() const { return window->plot()->graph(TrendCo2); }

    std::unique_ptr<TransactionFeed> feed;
    std::unique_ptr<TrendWindow> window;
    StabilityVerdict verdict;
};

void TestTrendWindow::init() {
    feed = std::make_unique<TransactionFeed>();
    verdict = {};
    window = std::make_unique<TrendWindow>(feed.get(), [this] { return verdict; });
    // The readings of these tests come from the window's poll and the multi-sensor poll.
    const WireTime before{MonoStart - 1000000, WallStart - 1000000};
    window->setPolling(Origin::Operator, 0.1, before);
    window->setPolling(Origin::MultiPoll, 0.1, before);
    window->resize(1000, 500);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestTrendWindow::cleanup() {
    window.reset();
    feed.reset();
}

void TestTrendWindow::feedTwoMinutes() {
    for (int i = 0; i < 1200; ++i)
        feed->publish(reading(i * 100, 600 + i % 50, i < 600 || i >= 610));
}

void TestTrendWindow::followsTheSpan_data() {
    QTest::addColumn<int>("span");
    QTest::addColumn<double>("seconds"); // the axis' width
    QTest::newRow("1 min") << 0 << 60.0;
    // Two minutes of readings do not fill ten: the view starts at the first one.
    QTest::newRow("10 min") << 1 << 119.9;
    QTest::newRow("all") << 4 << 119.9;
}

void TestTrendWindow::followsTheSpan() {
    QFETCH(int, span);
    QFETCH(double, seconds);
    feedTwoMinutes();
    window->setSpan(span);
    const QCPRange range = window->plot()->xAxis->range();
    QVERIFY(window->following());
    QCOMPARE(range.upper, at(119900));
    QVERIFY2(std::abs(range.size() - seconds) < 1e-3, qPrintable(QString::number(range.size())));
    // New readings move the view along.
    feed->publish(reading(125000, 640));
    window->redraw();
    QCOMPARE(window->plot()->xAxis->range().upper, at(125000));
}

void TestTrendWindow::valueAxisReadsWell_data() {
    QTest::addColumn<QList<int>>("ppm");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::newRow("one reading") << QList<int>{578} << 573.0 << 583.0;
    QTest::newRow("flat") << QList<int>{578, 578, 578} << 573.0 << 583.0;
    QTest::newRow("within the least span") << QList<int>{576, 580} << 573.0 << 583.0;
    // Wide enough already: 5 % of the spread to spare on either side.
    QTest::newRow("spread") << QList<int>{500, 700} << 490.0 << 710.0;
}

// A flat or single-reading series gets a range of whole ppm around the value, and tick labels
// that are whole numbers, not 578.001 / 578 / 577.999.
void TestTrendWindow::valueAxisReadsWell() {
    QFETCH(QList<int>, ppm);
    QFETCH(double, lower);
    QFETCH(double, upper);
    for (int i = 0; i < ppm.size(); ++i)
        feed->publish(reading(i * 1000, ppm[i]));
    window->redraw();
    QCPAxis* axis = co2()->valueAxis();
    QCOMPARE(axis->range().lower, lower);
    QCOMPARE(axis->range().upper, upper);
    window->plot()->replot();
    const QVector<double> ticks = axis->tickVector();
    QVERIFY(ticks.size() >= 3);
    for (const double tick : ticks)
        QVERIFY2(tick == std::round(tick), qPrintable(QString::number(tick, 'f', 6)));
    // Fewer readings than the span holds: the first is at the left edge, not squeezed right.
    QCOMPARE(window->plot()->xAxis->range().lower, at(0));
}

void TestTrendWindow::movingTheAxisPausesFollowing() {
    feedTwoMinutes();
    window->setSpan(0);
    QCPAxis* x = window->plot()->xAxis;
    // As a drag does: the range moves by the operator's hand.
    x->setRange(at(10000), at(40000));
    QVERIFY(!window->following());
    QCOMPARE(window->statsText().contains(QStringLiteral("(301 个读数)")), true);
    feed->publish(reading(130000, 640));
    window->redraw();
    QCOMPARE(x->range().lower, at(10000));
    QCOMPARE(x->range().upper, at(40000));
    window->setFollowing(true);
    QCOMPARE(x->range().upper, at(130000));
}

void TestTrendWindow::seriesPerSensorBesideTheOperators() {
    // The operator's sensor at 600, two sensors of the bus at 400 and 900, the second one
    // silent for a while.
    for (int i = 0; i < 50; ++i) {
        feed->publish(reading(i * 100, 600));
        feed->publish(sensorReading(3, i * 100 + 10, 400));
        feed->publish(sensorReading(7, i * 100 + 20, 900, i < 20 || i > 30));
    }
    window->setSpan(int(TrendWindow::Spans.size()) - 1); // all: every reading as it came
    window->redraw();
    // The operator's series holds the operator's readings only.
    QCOMPARE(window->history().readings(), 50);
    QCOMPARE(co2()->data()->size(), 50);
    for (auto it = co2()->data()->constBegin(); it != co2()->data()->constEnd(); ++it)
        QCOMPARE(it->value, 600.0);
    QCOMPARE(window->sensorAddresses(), (QList<int>{3, 7}));
    QCOMPARE(window->sensorHistory(3)->readings(), 50);
    QCOMPARE(window->sensorHistory(7)->readings(), 39);
    QVERIFY(!window->sensorHistory(1));
    QCPGraph* three = window->sensorGraph(3);
    QCPGraph* seven = window->sensorGraph(7);
    QCOMPARE(three->name(), QStringLiteral("CO2 #3 (ppm)"));
    QCOMPARE(three->valueAxis(), co2()->valueAxis());
    QCOMPARE(three->data()->constBegin()->value, 400.0);
    // The silent stretch is a gap in its own line, and the readings around it are not.
    int gaps = 0;
    for (auto it = seven->data()->constBegin(); it != seven->data()->constEnd(); ++it) {
        const bool silent = it->key > at(1900) && it->key < at(3200);
        if (std::isnan(it->value) && silent) ++gaps;
        if (it->key > at(100) && it->key < at(4900) && !silent)
            QVERIFY2(!std::isnan(it->value), qPrintable(QString::number(it->key - at(0))));
    }
    QVERIFY(gaps > 0);
    for (auto it = three->data()->constBegin(); it != three->data()->constEnd(); ++it)
        QVERIFY(!std::isnan(it->value));
    // One axis shows them all; the statistics stay the operator's.
    QVERIFY(co2()->valueAxis()->range().lower < 400);
    QVERIFY(co2()->valueAxis()->range().upper > 900);
    QVERIFY2(window->statsText().contains(QStringLiteral("最小 600")),
             qPrintable(window->statsText()));
    QVERIFY(window->plot()->legend->visible());
}

void TestTrendWindow::gapsAndSeries() {
    feedTwoMinutes();
    window->setSpan(0);
    window->plot()->xAxis->setRange(at(55000), at(65000)); // 100 readings: drawn as read
    const auto data = co2()->data();
    int gaps = 0;
    double before = 0, after = 0;
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        if (std::isnan(it->value)) {
            ++gaps;
            before = (it - 1)->key;
            after = (it + 1)->key;
        }
    QCOMPARE(gaps, 1);
    QCOMPARE(before, at(59900));
    QCOMPARE(after, at(61000));

    QVERIFY(!window->seriesShown(TrendTemperature));
    QCOMPARE(window->plot()->graph(TrendTemperature)->data()->size(), 0);
    window->setSeriesShown(TrendTemperature, true);
    window->setSeriesShown(TrendPressure, true);
    QVERIFY(window->plot()->graph(TrendTemperature)->visible());
    QVERIFY(window->plot()->graph(TrendTemperature)->valueAxis()->visible());
    const auto temperature = window->plot()->graph(TrendTemperature)->data();
    QCOMPARE(temperature->size(), data->size());
    QCOMPARE(temperature->constBegin()->value, 21.5);
    QVERIFY(std::abs(window->plot()->graph(TrendPressure)->data()->constBegin()->value - 101.32) <
            1e-4);
    window->setSeriesShown(TrendTemperature, false);
    QVERIFY(!window->plot()->graph(TrendTemperature)->visible());
}

void TestTrendWindow::statsAndCursor() {
    feedTwoMinutes();
    window->setSpan(0);
    // 10.0 s .. 14.9 s: 600 + 0..49, every value once.
    window->plot()->xAxis->setRange(at(10000), at(14900));
    QCOMPARE(window->statsText(), QStringLiteral("CO2 最小 600 · 最大 649 · 平均 624.5 · "
                                                 "标准差 14.43 ppm (50 个读数)"));
    window->plot()->xAxis->setRange(at(59000), at(61500)); // across the gap
    QVERIFY(window->statsText().endsWith(QStringLiteral("(16 个读数)")));

    window->moveCursorTo(at(59320)); // nearest reading: 59.3 s, value 600 + 593 % 50
    QVERIFY2(window->cursorText().endsWith(QStringLiteral("643 ppm")),
             qPrintable(window->cursorText()));
    QVERIFY(window->cursorText().contains(
        QDateTime::fromMSecsSinceEpoch(qint64(at(59300) * 1000)).toString("HH:mm:ss.300")));
    window->moveCursorTo(at(60500)); // in the gap: the nearest reading with a value
    QVERIFY2(window->cursorText().endsWith(QStringLiteral("649 ppm")) ||
                 window->cursorText().endsWith(QStringLiteral("610 ppm")),
             qPrintable(window->cursorText()));

    verdict = {true, true, 300, 3, 0.5, 300};
    QCOMPARE(window->stabilityText(), QStringLiteral("稳定 · 波动 3 ppm · 斜率 +0.5 ppm/min"));
}

void TestTrendWindow::exportsPngAndSvg() {
    feedTwoMinutes();
    window->setSpan(0);
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("trend.png"));
    const QString svg = dir.filePath(QStringLiteral("trend.svg"));
    QVERIFY(window->exportTo(png));
    QVERIFY(window->exportTo(svg));
    const QImage image(png);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), window->plot()->size());
    // The line is drawn: pixels of the CO2 colour.
    int blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            blue += c.blue() > 150 && c.red() < 100 && c.green() < 150 ? 1 : 0;
        }
    QVERIFY2(blue > 500, qPrintable(QString::number(blue)));
    if (qEnvironmentVariableIsSet("PPM_KEEP_EXPORT"))
        QFile::copy(png, qEnvironmentVariable("PPM_KEEP_EXPORT"));
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("<svg"));
    QVERIFY(text.contains("#0072b2")); // the CO2 line's colour
    QVERIFY(!window->exportTo(dir.filePath(QStringLiteral("missing/trend.png"))));
}

// A day at 20 readings a second: every span is drawn from a few thousand points. The bound is
// loose for a busy test machine; bench/README.md has the figures on a quiet one.
// A day of readings at 20 a second: every span draws a bounded number of points, so a redraw
// costs the same whatever the history holds (its time is measured by bench/charts).
void TestTrendWindow::dayDrawsBoundedPoints() {
    TrendHistory& history = window->history();
    const qint64 n = 24LL * 3600 * 20;
    for (qint64 i = 0; i < n; ++i)
        history.add(1.7e9 + double(i) / 20, {float(600 + (i * 7919) % 41), 21.5f, 45.0f, 101.3f});
    for (int span = 0; span < int(TrendWindow::Spans.size()); ++span) {
        window->setSpan(span);
        window->redraw();
        window->plot()->replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(!co2()->data()->isEmpty());
        QVERIFY2(co2()->data()->size() <= 4 * window->plot()->axisRect()->width(),
                 qPrintable(QString::number(co2()->data()->size())));
    }
}

// Before a reading the plot says so; single queries are points; the legend below the plot lists
// exactly the series drawn, each in its own colour, as its line, points and axis are.
void TestTrendWindow::legendPointsAndColours() {
    window->setPolling(Origin::Operator, 0, {MonoStart, WallStart});
    window->redraw();
    window->plot()->replot();
    QCOMPARE(window->emptyText(), QStringLiteral("尚无读数"));
    QVERIFY(!window->plot()->xAxis->tickLabels());
    QCOMPARE(window->legendNames(), QStringList());
    // A failed query is no reading.
    feed->publish(reading(500, 0, false));
    window->redraw();
    QCOMPARE(window->emptyText(), QStringLiteral("尚无读数"));

    // Three single queries 15 s apart: three points, no line between them.
    for (qint64 ms : {1000, 16000, 31000})
        feed->publish(reading(ms, 610));
    window->setSpan(int(TrendWindow::Spans.size()) - 1);
    window->plot()->replot();
    QCOMPARE(window->emptyText(), QString());
    QVERIFY(window->plot()->xAxis->tickLabels());
    QCPGraph* points = window->plot()->graph(TrendSeriesCount + TrendCo2);
    QCOMPARE(points->data()->size(), 3);
    QCOMPARE(points->lineStyle(), QCPGraph::lsNone);
    QCOMPARE(points->scatterStyle().brush().color(), co2()->pen().color());
    QCOMPARE(window->legendNames(), QStringList{QStringLiteral("CO2 (ppm)")});

    // A shown measure and a polled sensor join the legend; a silent sensor and a hidden
    // measure do not.
    window->setSeriesShown(TrendTemperature, true);
    for (int i = 0; i < 10; ++i) {
        feed->publish(sensorReading(2, 32000 + i * 100, 500));
        feed->publish(sensorReading(5, 32050 + i * 100, 0, false));
    }
    window->redraw();
    window->plot()->replot();
    QCOMPARE(window->legendNames(),
             (QStringList{QStringLiteral("CO2 (ppm)"), QStringLiteral("温度 (°C)"),
                          QStringLiteral("CO2 #2 (ppm)")}));
    // Outside the data.
    const QRect legend = window->plot()->legend->outerRect();
    QVERIFY(legend.isValid());
    QVERIFY2(!legend.intersects(window->plot()->axisRect()->rect()),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(legend.x())
                            .arg(legend.y())
                            .arg(legend.width())
                            .arg(legend.height())));
    // One colour a series, and the same in line, points and axis.
    QSet<QRgb> colours;
    for (int s = 0; s < TrendSeriesCount; ++s) {
        QCPGraph* line = window->plot()->graph(s);
        QCPGraph* dots = window->plot()->graph(TrendSeriesCount + s);
        QCOMPARE(dots->scatterStyle().pen().color(), line->pen().color());
        colours << line->pen().color().rgb();
        QCOMPARE(line->pen().color(), TrendWindow::seriesColour(s));
    }
    QCOMPARE(window->plot()->graph(TrendTemperature)->valueAxis()->labelColor(),
             TrendWindow::seriesColour(TrendTemperature));
    for (int address : {2, 5})
        colours << window->sensorGraph(address)->pen().color().rgb();
    QCOMPARE(colours.size(), TrendSeriesCount + 2);
}

QTEST_MAIN(TestTrendWindow)
#include "test_trendwindow.moc"
