// Where each transaction on the line's feed goes, by who sent it and what for: the operator's
// value boxes, the operator's trend series or a multi-sensor poll's own, the status bar's counts
// (the operator's traffic) or only the monitor's (the whole line), and the stability watch.
#include "fakecontrols.h"
#include "faketransport.h"
#include "frmmain.h"
#include "judge.h"
#include "mainwindow.h"
#include "settingsstore.h"
#include "trendwindow.h"
#include "ui_frmmain.h"

#include <QLineEdit>
#include <QtTest>
#include <memory>

namespace {

const QByteArray Query1 = withCrc(QByteArray::fromHex("010300000002"));
const QByteArray Answer1 = withCrc(QByteArray::fromHex("010304032C0000")); // 812 ppm
const QByteArray Query2 = withCrc(QByteArray::fromHex("020300000002"));
const QByteArray Answer2 = withCrc(QByteArray::fromHex("02030401F40000")); // 500 ppm

} // namespace

class TestTransactionRoutes : public QObject {
    Q_OBJECT
private slots:
    void routes_data();
    void routes();
};

void TestTransactionRoutes::routes_data() {
    QTest::addColumn<Origin>("origin");
    QTest::addColumn<int>("purpose");
    QTest::addColumn<bool>("extra");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("box0");         // what value box 0 shows; empty: as it was
    QTest::addColumn<int>("operatorRequests"); // status bar: stats()
    QTest::addColumn<int>("lineRequests");     // monitor: lineStats()
    QTest::addColumn<int>("lineExtra");        // monitor: extra answers
    QTest::addColumn<int>("lineSilent");       // monitor: silent addresses
    QTest::addColumn<int>("operatorReadings"); // the trend's operator series
    QTest::addColumn<int>("ownSeriesAddress"); // a series of its own at this address; 0: none
    QTest::addColumn<int>("stabilitySamples");

    QTest::newRow("operator query") << Origin::Operator << int(Purpose::Query) << false << Query1
                                    << Answer1 << "812" << 1 << 1 << 0 << 0 << 1 << 0 << 1;
    QTest::newRow("operator query, extra answer")
        << Origin::Operator << int(Purpose::Query) << true << Query1 << Answer1 << QString() << 0
        << 0 << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("multi-sensor poll") << Origin::MultiPoll << int(Purpose::None) << false << Query2
                                       << Answer2 << QString() << 0 << 1 << 0 << 0 << 0 << 2 << 0;
    QTest::newRow("scan, no reply") << Origin::Scan << int(Purpose::None) << false << Query2
                                    << QByteArray() << QString() << 0 << 0 << 0 << 1 << 0 << 0 << 0;
    QTest::newRow("command line") << Origin::Cli << int(Purpose::Query) << false << Query1
                                  << Answer1 << QString() << 0 << 1 << 0 << 0 << 0 << 0 << 0;
}

void TestTransactionRoutes::routes() {
    QFETCH(Origin, origin);
    QFETCH(int, purpose);
    QFETCH(bool, extra);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, box0);
    QFETCH(int, operatorRequests);
    QFETCH(int, lineRequests);
    QFETCH(int, lineExtra);
    QFETCH(int, lineSilent);
    QFETCH(int, operatorReadings);
    QFETCH(int, ownSeriesAddress);
    QFETCH(int, stabilitySamples);

    FakeTransport serial;
    RecordingMessageBoxes boxes;
    MemorySettings settings;
    auto* area = new FrmMain(&serial, &boxes);
    MainWindow window(area, &settings);
    area->connectHandlers(QString());
    TrendWindow& trend = window.trend();

    area->showPendingNow();
    QLineEdit* value0 = area->findChild<QLineEdit*>(QStringLiteral("txtValue_0"));
    QVERIFY(value0);
    const QString before = value0->text();

    Transaction t;
    t.origin = origin;
    t.purpose.kind = Purpose::Kind(purpose);
    t.extra = extra;
    t.request = request;
    t.reply = reply;
    t.reading = judgeReply(request, reply);
    t.reading.requestSent = WireTime::now();
    if (!reply.isEmpty()) t.reading.replyReceived = WireTime::now();
    area->feed().publish(t);
    area->showPendingNow();

    QCOMPARE(value0->text(), box0.isEmpty() ? before : box0);
    QCOMPARE(int(window.stats().requests()), operatorRequests);
    QCOMPARE(int(window.lineStats().requests()), lineRequests);
    QCOMPARE(int(window.lineStats().extraAnswers()), lineExtra);
    QCOMPARE(int(window.lineStats().silentAddresses()), lineSilent);
    // A scan's silent address is no lost reply, in neither count.
    QCOMPARE(window.lineStats().lossPercent(), 0.0);
    QCOMPARE(window.stats().lossPercent(), 0.0);
    QCOMPARE(int(trend.history().readings()), operatorReadings);
    if (ownSeriesAddress) {
        QCOMPARE(trend.sensorAddresses(), QList<int>{ownSeriesAddress});
        QCOMPARE(int(trend.sensorHistory(ownSeriesAddress)->readings()), 1);
    } else {
        QVERIFY(trend.sensorAddresses().isEmpty());
    }
    QCOMPARE(window.stabilityNow().samples, stabilitySamples);
}

QTEST_MAIN(TestTransactionRoutes)
#include "test_transactionroutes.moc"
