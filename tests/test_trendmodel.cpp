// The trend's series without the drawing: which series each finished transaction feeds (the
// operator's, one per bus address of the multi-sensor poll, or none), what it adds there, and
// the span over every series.
#include "transactions.h"
#include "trendmodel.h"

#include <QTest>
#include <cmath>

namespace {

// Frame bytes are address, function, then data, and withCrc() appends the checksum. The request
// asks address 2 (02) by function 03 for one register from register 0. The reply's two data bytes
// 028A are the value 650.
const QByteArray Read2At0 = withCrc(QByteArray::fromHex("020300000001"));
const QByteArray Ok2At0 = withCrc(QByteArray::fromHex("020302028A"));
// A Modbus single-register write is echoed by the device, so the routing table passes this one
// frame as both request and reply.
const QByteArray Write1 = withCrc(QByteArray::fromHex("01060A0503E8"));

// An ok reading of the operator's query at `us`.
Transaction okRead(Origin origin, qint64 us) {
    Transaction t = testtx::exchange(1, testtx::Read1, testtx::OkReply1, us, 10000);
    t.origin = origin;
    return t;
}

} // namespace

class TestTrendModel : public QObject {
    Q_OBJECT
private slots:
    void routing_data();
    void routing();
    void spanOverEverySeries();
};

void TestTrendModel::routing_data() {
    QTest::addColumn<Transaction>("t");
    QTest::addColumn<int>("series"); // -2: none
    QTest::addColumn<int>("readings");
    QTest::addColumn<bool>("gap"); // a stretch without an ok reading follows

    // Stands for an empty optional in the table, as routing() unwraps with value_or(-2). It has to
    // differ from OperatorSeries, and OperatorSeries must be negative too, since routing() takes
    // values from 0 up as bus addresses.
    constexpr int None = -2;
    constexpr int Op = TrendModel::OperatorSeries;
    const auto multi = [](const QByteArray& request, const QByteArray& reply) {
        Transaction t = testtx::exchange(7, request, reply, 0, 9000);
        t.origin = Origin::MultiPoll;
        return t;
    };
    QTest::newRow("operator's ok read") << okRead(Origin::Operator, 0) << Op << 1 << false;
    QTest::newRow("operator's query without a reply")
        << testtx::exchange(2, testtx::Read1, QByteArray(), 0, -1) << Op << 0 << true;
    Transaction write = testtx::exchange(3, Write1, Write1, 0, 8000);
    QTest::newRow("operator's write: no value, no gap") << write << Op << 0 << false;
    QTest::newRow("multi-poll read of address 2") << multi(Read2At0, Ok2At0) << 2 << 1 << false;
    QTest::newRow("multi-poll read of address 2, no reply")
        << multi(Read2At0, QByteArray()) << 2 << 0 << true;
    // The address of a poll is taken from its request, so with no request there is none to file
    // the reading under, and the gap falls to the operator's series.
    QTest::newRow("multi-poll without a request: the operator's")
        << multi(QByteArray(), QByteArray()) << Op << 0 << true;
    // Origin and verdict are those of a good operator reading; the flag alone must keep it out.
    Transaction extra = okRead(Origin::Operator, 0);
    extra.extra = true;
    QTest::newRow("a second sensor's extra answer") << extra << None << 0 << false;
    for (Origin o : {Origin::Scan, Origin::Assign, Origin::Cli, Origin::Gateway,
                     Origin::Calibration, Origin::None})
        QTest::addRow("%s: none", qPrintable(originKey(o))) << okRead(o, 0) << None << 0 << false;
    // Both times are cleared, so the reading has no place on the time axis.
    Transaction unstamped = okRead(Origin::Operator, 0);
    unstamped.reading.requestSent = {};
    unstamped.reading.replyReceived = {};
    QTest::newRow("no time: none") << unstamped << None << 0 << false;
}

void TestTrendModel::routing() {
    QFETCH(Transaction, t);
    QFETCH(int, series);
    QFETCH(int, readings);
    QFETCH(bool, gap);

    TrendModel model;
    const std::optional<int> went = model.add(t);
    // The static seriesOf() and add() must name the same series, or a caller that asks beforehand
    // would look in the wrong one.
    QCOMPARE(TrendModel::seriesOf(t), went);
    QCOMPARE(went.value_or(-2), series);

    const QList<int> sensors = model.sensorAddresses();
    if (series >= 0) {
        QCOMPARE(sensors, QList<int>{series});
        QVERIFY(model.operatorHistory().empty());
    } else {
        QVERIFY(sensors.isEmpty());
    }
    // A transaction that feeds nothing is checked against the operator's history, which must then
    // be untouched.
    const TrendHistory* history =
        series >= 0 ? model.sensorHistory(series) : &model.operatorHistory();
    QVERIFY(history);
    QCOMPARE(history->readings(), qint64(readings));
    // A gap shows as a history that holds a time but no reading.
    QCOMPARE(!history->empty() && history->readings() == 0, gap);
    // A gap alone counts as history, even with no reading to draw.
    QCOMPARE(model.anyHistory(), readings > 0 || gap);
}

// The time base and the span cover every series; each address keeps its own history.
void TestTrendModel::spanOverEverySeries() {
    TrendModel model;
    QVERIFY(!model.anyHistory());
    // With no series the bounds are inverted infinities, so a caller has to ask anyHistory()
    // before using them as a span.
    QCOMPARE(model.firstTime(), INFINITY);
    QCOMPARE(model.lastTime(), -INFINITY);

    // The sensor's readings lie on both sides of the operator's, so first and last time are right
    // only if the sensor histories are looked at as well.
    Transaction a = testtx::exchange(1, Read2At0, Ok2At0, 1'000'000, 9000);
    a.origin = Origin::MultiPoll;
    QCOMPARE(model.add(a), std::optional<int>(2));
    QCOMPARE(model.add(okRead(Origin::Operator, 3'000'000)),
             std::optional<int>(TrendModel::OperatorSeries));
    Transaction b = testtx::exchange(2, Read2At0, Ok2At0, 5'000'000, 9000);
    b.origin = Origin::MultiPoll;
    QCOMPARE(model.add(b), std::optional<int>(2));

    // Wall0 is in microseconds, the model's times in seconds. A reading sits at its reply: sent at
    // 1 s and answered 9000 µs later gives 1.009.
    const double wall0 = double(testtx::Wall0) / 1e6;
    QCOMPARE(model.firstTime(), wall0 + 1.009);
    QCOMPARE(model.lastTime(), wall0 + 5.009);
    QCOMPARE(model.sensorHistory(2)->readings(), qint64(2));
    QCOMPARE(model.operatorHistory().readings(), qint64(1));
    // Asking for an address that was never polled gives null and must not be taken as an empty
    // history.
    QCOMPARE(model.sensorHistory(3), nullptr);
    QCOMPARE(model.timeOf(testtx::at(2'000'000)), wall0 + 2.0);
}

QTEST_GUILESS_MAIN(TestTrendModel)
#include "test_trendmodel.moc"
