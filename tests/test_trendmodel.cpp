// The trend's series without the drawing: which series each finished transaction feeds (the
// operator's, one per bus address of the multi-sensor poll, or none), what it adds there, the
// span over every series, and what a run of the line's traffic draws: a line where a sensor was
// polled, a point for a reading alone, breaks where the readings stopped.
#include "transactions.h"
#include "trendmodel.h"

#include <QRegularExpression>
#include <QTest>
#include <cmath>

namespace {

const QByteArray Read2At0 = withCrc(QByteArray::fromHex("020300000001"));
// Function 03 with two data bytes, 0x028A, reads as 650; the multi-sensor steps in play() build
// the same reply for other addresses.
const QByteArray Ok2At0 = withCrc(QByteArray::fromHex("020302028A"));
const QByteArray Write1 = withCrc(QByteArray::fromHex("01060A0503E8"));
const QByteArray ParamRead1 = withCrc(QByteArray::fromHex("010300050001"));
const QByteArray ParamReply1 = withCrc(QByteArray::fromHex("01030203E8"));
const QByteArray AddressRead = withCrc(QByteArray::fromHex("FA2502000001"));
const QByteArray AddressReply = withCrc(QByteArray::fromHex("012501"));

// An ok reading of the operator's query at `us`.
Transaction okRead(Origin origin, qint64 us) {
    // The last argument is the answer's delay in microseconds: a read sent at 3 s is answered at
    // 3.010 s, and the model files a reading under its answer time.
    Transaction t = testtx::exchange(1, testtx::Read1, testtx::OkReply1, us, 10000);
    t.origin = origin;
    return t;
}

// The traffic of a script, in seconds: "poll 1 @0" (the window's poll starts, 1 s apart),
// "stop @5", "multi 1 @0" and "stopmulti @5" (the multi-sensor poll), "q 3" (the window's query
// sent at 3 s, answered 20 ms later), "q 0..9/1" (one a second), "fail 4" (a query without an
// answer), "param 3.5", "write 3.5" and "addr 3.5" (the window's parameter read and write and its
// address read), "m 3 0..4/1" (the multi-sensor poll's read of address 3).
void play(TrendModel& model, const QString& script) {
    // Counted up before each use, so every transaction of one script has its own number, starting
    // at 1.
    quint64 sequence = 0;
    // Rounded, not truncated: a product such as 1.1 * 1e6 may land a hair under the whole
    // microsecond and would lose one.
    const auto us = [](double s) { return qint64(std::llround(s * 1e6)); };
    const auto times = [](const QString& when) {
        QList<double> out;
        // The first group is greedy and takes dots too, so on "0.1..1.1/1" it first swallows
        // "0.1..1.1" and then backs off until "..", the end and the step fit, leaving 0.1, 1.1 and
        // 1.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^([\\d.]+)(?:\\.\\.([\\d.]+)/([\\d.]+))?$"))
                .match(when);
        if (!m.hasMatch()) return out;
        const double from = m.captured(1).toDouble();
        if (m.captured(2).isEmpty()) return out << from;
        // The small allowance keeps the end time in the list when repeated adding overshoots it by
        // a rounding error: "5.1..6.1/1" has to give both 5.1 and 6.1.
        for (double t = from; t <= m.captured(2).toDouble() + 1e-9; t += m.captured(3).toDouble())
            out << t;
        return out;
    };
    const auto operatorTx = [&](double at, const QByteArray& request, const QByteArray& reply,
                                Purpose::Kind kind, int row) {
        // The origin stays as testtx::exchange sets it; the purpose is what tells a query from a
        // parameter or address request here.
        Transaction t = testtx::exchange(++sequence, request, reply, us(at), 20000);
        t.purpose = {kind, row};
        return t;
    };
    // Steps reach the model in the order written, not sorted by time. A script may therefore go
    // back in time between series, as with sensor 3 up to 6 s and then sensor 7 from 0.1 s, but
    // the readings of one series have to be written in time order. A "poll" or "stop" has to stand
    // where it falls among the readings it concerns.
    for (const QString& rawStep : script.split(QLatin1Char(';'))) {
        const QStringList w = rawStep.simplified().split(QLatin1Char(' '));
        const QString& verb = w.at(0);
        // Drops the leading "@" before the number is read.
        const auto atOf = [](const QString& word) { return word.mid(1).toDouble(); };
        if (verb == "poll" || verb == "multi") {
            model.setPolling(verb == "poll" ? Origin::Operator : Origin::MultiPoll,
                             w.at(1).toDouble(), testtx::at(us(atOf(w.at(2)))));
        } else if (verb == "stop" || verb == "stopmulti") {
            // A period of 0 tells the model that this origin's poll has ended; the other origin's
            // poll is left running.
            model.setPolling(verb == "stop" ? Origin::Operator : Origin::MultiPoll, 0,
                             testtx::at(us(atOf(w.at(1)))));
        } else if (verb == "m") {
            // Templates with address 0. The script's address goes into the first byte of both
            // frames, and withCrc() runs after that because the checksum covers the address byte.
            QByteArray request = QByteArray::fromHex("000300000001");
            request[0] = char(w.at(1).toInt());
            QByteArray reply = QByteArray::fromHex("000302028A");
            reply[0] = request[0];
            for (double at : times(w.at(2))) {
                Transaction t =
                    testtx::exchange(++sequence, withCrc(request), withCrc(reply), us(at), 20000);
                t.origin = Origin::MultiPoll;
                model.add(t);
            }
        } else {
            for (double at : times(w.at(1))) {
                if (verb == "q")
                    model.add(operatorTx(at, testtx::Read1, testtx::OkReply1, Purpose::Query, -1));
                else if (verb == "fail")
                    model.add(operatorTx(at, testtx::Read1, QByteArray(), Purpose::Query, -1));
                else if (verb == "param")
                    model.add(operatorTx(at, ParamRead1, ParamReply1, Purpose::ParamRead, 1));
                else if (verb == "write")
                    model.add(operatorTx(at, Write1, Write1, Purpose::ParamWrite, 1));
                else if (verb == "addr")
                    model.add(operatorTx(at, AddressRead, AddressReply, Purpose::Address, -1));
                else
                    QTest::qFail(qPrintable("unknown step " + rawStep), __FILE__, __LINE__);
            }
        }
    }
}

// What each series draws, its CO2 as lines and points at their request times:
// "op: line 0-9, point 15 | #3: line 0-4".
QString drawn(const TrendModel& model) {
    // Readings are filed under their answer time, so taking off the 20 ms as well lets the text
    // show the time written in the script: "q 3" is answered at 3.02 and prints as 3.
    const double wall0 = double(testtx::Wall0) / 1e6 + 0.02; // the answers come 20 ms late
    // Rounding to a millisecond hides the error left by subtracting two large wall clock times, so
    // the text can be compared exactly.
    const auto secs = [wall0](double t) {
        return QString::number(std::round((t - wall0) * 1000) / 1000, 'g', 8);
    };
    const auto describe = [&](const QString& name, const TrendHistory& history) {
        // The span runs one second past the first and last time of the whole model, so no reading
        // at an edge is cut off. With 4000 columns for a handful of readings, the view can hand
        // them over as they came instead of as minimum and maximum pairs.
        const TrendRuns runs =
            trendRuns(history.view(TrendCo2, model.firstTime() - 1, model.lastTime() + 1, 4000));
        // In time order, lines and points together.
        QList<std::pair<double, QString>> parts;
        for (const auto& [from, to] : runs.lines)
            parts.append({from, QStringLiteral("line %1-%2").arg(secs(from), secs(to))});
        for (double t : runs.pointT)
            parts.append({t, QStringLiteral("point %1").arg(secs(t))});
        std::sort(parts.begin(), parts.end());
        QStringList words;
        for (const auto& part : parts)
            words << part.second;
        return name + QStringLiteral(": ") + words.join(QStringLiteral(", "));
    };
    QStringList series;
    // The operator's series comes first and is left out when it holds nothing, so a script with
    // sensor polls alone starts at "#3".
    if (!model.operatorHistory().empty())
        series << describe(QStringLiteral("op"), model.operatorHistory());
    for (int address : model.sensorAddresses())
        series << describe(QStringLiteral("#%1").arg(address), *model.sensorHistory(address));
    return series.join(QStringLiteral(" | "));
}

} // namespace

// Each row works on a new TrendModel, so no row depends on another. routing() hands the model one
// transaction and checks the bookkeeping; drawsTheLine() sends a whole script through play() and
// compares the text from drawn().
class TestTrendModel : public QObject {
    Q_OBJECT
private slots:
    void routing_data();
    void routing();
    void spanOverEverySeries();
    void drawsTheLine_data();
    void drawsTheLine();
};

void TestTrendModel::routing_data() {
    QTest::addColumn<Transaction>("t");
    QTest::addColumn<int>("series"); // -2: none
    QTest::addColumn<int>("readings");
    QTest::addColumn<bool>("gap"); // a stretch without an ok reading follows

    // routing() takes any series of 0 or more for a bus address, so OperatorSeries has to be
    // negative, and it has to differ from None for the two outcomes to be told apart.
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
    // A good exchange with its echo, yet it carries no CO2 reading: it must add neither a reading
    // nor a gap.
    Transaction write = testtx::exchange(3, Write1, Write1, 0, 8000);
    QTest::newRow("operator's write: none") << write << None << 0 << false;
    QTest::newRow("multi-poll read of address 2") << multi(Read2At0, Ok2At0) << 2 << 1 << false;
    QTest::newRow("multi-poll read of address 2, no reply")
        << multi(Read2At0, QByteArray()) << 2 << 0 << true;
    // Without a request there is no address byte to choose a sensor by, so the failure counts as a
    // gap in the operator's series.
    QTest::newRow("multi-poll without a request: the operator's")
        << multi(QByteArray(), QByteArray()) << Op << 0 << true;
    // The same good read as in the first row; the extra flag alone keeps it out of the operator's
    // series.
    Transaction extra = okRead(Origin::Operator, 0);
    extra.extra = true;
    QTest::newRow("a second sensor's extra answer") << extra << None << 0 << false;
    // The same good read again with other origins, so the origin alone decides that nothing is
    // stored.
    for (Origin o : {Origin::Scan, Origin::Assign, Origin::Cli, Origin::Gateway,
                     Origin::Calibration, Origin::None})
        QTest::addRow("%s: none", qPrintable(originKey(o))) << okRead(o, 0) << None << 0 << false;
    // With both stamps cleared the reading has no place on the time axis, so it is dropped and not
    // even a gap is left.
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
    // seriesOf() has to name the same series that add() really used, including none at all.
    QCOMPARE(TrendModel::seriesOf(t), went);
    QCOMPARE(went.value_or(-2), series);

    // Checks that the other series stayed untouched: a sensor's transaction leaves the operator's
    // history empty, and any other transaction creates no sensor series.
    const QList<int> sensors = model.sensorAddresses();
    if (series >= 0) {
        QCOMPARE(sensors, QList<int>{series});
        QVERIFY(model.operatorHistory().empty());
    } else {
        QVERIFY(sensors.isEmpty());
    }
    // For a transaction that goes nowhere this is the operator's history. With 0 readings and no
    // gap expected, the checks below then demand that it is still empty.
    const TrendHistory* history =
        series >= 0 ? model.sensorHistory(series) : &model.operatorHistory();
    QVERIFY(history);
    QCOMPARE(history->readings(), qint64(readings));
    // A gap shows as a history that holds a time but no reading.
    QCOMPARE(!history->empty() && history->readings() == 0, gap);
    QCOMPARE(model.anyHistory(), readings > 0 || gap);
}

// The time base and the span cover every series; each address keeps its own history.
void TestTrendModel::spanOverEverySeries() {
    TrendModel model;
    QVERIFY(!model.anyHistory());
    // With no series the span is inverted, the start at plus infinity and the end at minus
    // infinity, so the first time added becomes both ends.
    QCOMPARE(model.firstTime(), INFINITY);
    QCOMPARE(model.lastTime(), -INFINITY);

    // Sensor 2 is answered at 1.009 s and 5.009 s, the operator at 3.010 s between them. Both ends
    // of the span therefore come from the sensor, although the operator's series was fed in
    // between.
    Transaction a = testtx::exchange(1, Read2At0, Ok2At0, 1'000'000, 9000);
    a.origin = Origin::MultiPoll;
    QCOMPARE(model.add(a), std::optional<int>(2));
    QCOMPARE(model.add(okRead(Origin::Operator, 3'000'000)),
             std::optional<int>(TrendModel::OperatorSeries));
    Transaction b = testtx::exchange(2, Read2At0, Ok2At0, 5'000'000, 9000);
    b.origin = Origin::MultiPoll;
    QCOMPARE(model.add(b), std::optional<int>(2));

    const double wall0 = double(testtx::Wall0) / 1e6;
    QCOMPARE(model.firstTime(), wall0 + 1.009);
    QCOMPARE(model.lastTime(), wall0 + 5.009);
    QCOMPARE(model.sensorHistory(2)->readings(), qint64(2));
    QCOMPARE(model.operatorHistory().readings(), qint64(1));
    // Asking for an address that was not fed gives null, so callers have to check before using the
    // history.
    QCOMPARE(model.sensorHistory(3), nullptr);
    QCOMPARE(model.timeOf(testtx::at(2'000'000)), wall0 + 2.0);
}

void TestTrendModel::drawsTheLine_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("drawn");

    QTest::newRow("polling with parameter and address requests between")
        << "poll 1 @0; q 0..9/1; param 3.5; write 5.5; addr 7.5; param 8.2"
        << "op: line 0-9";
    QTest::newRow("single queries far apart") << "q 0; q 15; q 30"
                                              << "op: point 0, point 15, point 30";
    QTest::newRow("a single query before polling") << "q 0; poll 1 @25; q 25..30/1"
                                                   << "op: point 0, line 25-30";
    QTest::newRow("polling stopped and started")
        << "poll 1 @0; q 0..5/1; stop @5.5; poll 1 @20; q 20..25/1"
        << "op: line 0-5, line 20-25";
    // The last query leaves at 5 s and is answered at 5.02 s, 10 ms after the stop time, and still
    // has to end the line.
    QTest::newRow("the answer after 停止 still belongs to its poll")
        << "poll 1 @0; q 0..5/1; stop @5.01"
        << "op: line 0-5";
    // The reading at 6 s comes 2 s after the one at 4 s, within three intervals, so it is the stop
    // that keeps them apart.
    QTest::newRow("a single query after polling stopped")
        << "poll 1 @0; q 0..4/1; stop @4.5; q 6; q 9"
        << "op: line 0-4, point 6, point 9";
    QTest::newRow("a poll of one reading") << "poll 1 @0; q 0; stop @0.5"
                                           << "op: point 0";
    QTest::newRow("silence of more than three intervals breaks") << "poll 1 @0; q 0..3/1; q 7..9/1"
                                                                 << "op: line 0-3, line 7-9";
    // From 3 s to 6 s is exactly three intervals, which still joins; the row above has 4 s and
    // breaks.
    QTest::newRow("three intervals do not break") << "poll 1 @0; q 0..3/1; q 6..8/1"
                                                  << "op: line 0-8";
    // From 3 s to 5 s is within three intervals, so the break comes from the failed query alone.
    QTest::newRow("a failed query breaks") << "poll 1 @0; q 0..3/1; fail 4; q 5..8/1"
                                           << "op: line 0-3, line 5-8";
    QTest::newRow("a failed query between two readings leaves points")
        << "poll 1 @0; q 0; fail 1; q 2; fail 3; q 4..5/1"
        << "op: point 0, point 2, line 4-5";
    QTest::newRow("a new period goes on") << "poll 1 @0; q 0..3/1; poll 2 @3.5; q 5..9/2"
                                          << "op: line 0-9";
    // The failed query is the operator's, so sensor 3's line runs on through 2 s. Sensor 7 is
    // silent from 1.1 s to 5.1 s, four intervals, and breaks on its own.
    QTest::newRow("several sensors, one silent for a while")
        << "multi 1 @0; m 3 0..6/1; m 7 0.1..1.1/1; fail 2; m 7 5.1..6.1/1; stopmulti @6.5; q 10"
        << "op: point 10 | #3: line 0-6 | #7: line 0.1-1.1, line 5.1-6.1";
    // The readings at 2 s and 3 s are one interval apart, so the restart alone breaks the line.
    QTest::newRow("the multi-sensor poll stopped and started")
        << "multi 1 @0; m 3 0..2/1; stopmulti @2.5; multi 1 @3; m 3 3..4/1"
        << "#3: line 0-2, line 3-4";
    // The stop ends the window's poll and leaves sensor 4's line whole. The query at 6 s is
    // exactly three intervals after the last reading, so without the stop it would join the line.
    QTest::newRow("the window's poll beside the multi-sensor poll")
        << "poll 1 @0; multi 1 @0; q 0..3/1; m 4 0.5..3.5/1; stop @3.7; q 6"
        << "op: line 0-3, point 6 | #4: line 0.5-3.5";
}

void TestTrendModel::drawsTheLine() {
    QFETCH(QString, script);
    QFETCH(QString, drawn);
    TrendModel model;
    play(model, script);
    // The fetched column hides the function of the same name, hence the leading colons.
    QCOMPARE(::drawn(model), drawn);
}

QTEST_GUILESS_MAIN(TestTrendModel)
#include "test_trendmodel.moc"
