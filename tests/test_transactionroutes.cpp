// Where each transaction on the line's feed goes, by who sent it and what for: the operator's
// value boxes, the operator's trend series or a multi-sensor poll's own, the status bar's counts
// (the operator's traffic) or only the monitor's (the whole line), and the stability watch. And
// what the operator's window shows of its own transaction, verdict by verdict.
#include "frmmain.h"
#include "judge.h"
#include "mainwindow.h"
#include "reception.h"
#include "trendwindow.h"
#include "ui_frmmain.h"
#include "windowshell.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>
#include <memory>

namespace {

const QByteArray Query1 = withCrc(QByteArray::fromHex("010300000002"));
const QByteArray Answer1 = withCrc(QByteArray::fromHex("010304032C0000")); // 812 ppm
const QByteArray Query2 = withCrc(QByteArray::fromHex("020300000002"));
const QByteArray Answer2 = withCrc(QByteArray::fromHex("02030401F40000")); // 500 ppm

// The operator's window on a port in memory, its handlers connected, nothing shown pending.
struct OperatorWindow : SerialFirst<>, WindowShell {
    QLineEdit* value0 = nullptr;

    OperatorWindow() : WindowShell(&serial) {
        area->connectHandlers(QString());
        area->showPendingNow();
        value0 = area->findChild<QLineEdit*>(QStringLiteral("txtValue_0"));
    }

    // A finished transaction of `origin`'s on the line's feed, judged as the line judges it,
    // and what it changes shown.
    void publish(Transaction t, Origin origin, const QByteArray& request, const QByteArray& reply) {
        t.origin = origin;
        t.request = request;
        t.reply = reply;
        t.reading = judgeReply(request, reply);
        t.reading.requestSent = WireTime::now();
        if (!reply.isEmpty()) t.reading.replyReceived = WireTime::now();
        area->feed().publish(t);
        area->showPendingNow();
    }
};

} // namespace

class TestTransactionRoutes : public QObject {
    Q_OBJECT
private slots:
    void routes_data();
    void routes();
    void windowByVerdict_data();
    void windowByVerdict();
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

    OperatorWindow w;
    MainWindow& window = *w.window;
    TrendWindow& trend = window.trend();
    QVERIFY(w.value0);
    const QString before = w.value0->text();

    Transaction t;
    t.purpose.kind = Purpose::Kind(purpose);
    t.extra = extra;
    w.publish(t, origin, request, reply);

    QCOMPARE(w.value0->text(), box0.isEmpty() ? before : box0);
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

void TestTransactionRoutes::windowByVerdict_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("purpose");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("kind");           // 0: the request's own answer, 1: late, 2: extra
    QTest::addColumn<QString>("box0");       // value box 0; empty: as it was
    QTest::addColumn<bool>("logged");        // 接收命令 shows the reply; otherwise as it was
    QTest::addColumn<Lamp>("lamp");          // the lamp
    QTest::addColumn<int>("events");         // the event counter (误码率), 1 before
    QTest::addColumn<QString>("statusLast"); // in the status bar's last transaction

    const QByteArray write = withCrc(QByteArray::fromHex("01060A042710"));
    const auto crc = [](const char* body) { return withCrc(QByteArray::fromHex(body)); };
    QByteArray badCrc = Answer1;
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0x01);
    const int query = int(Purpose::Query);
    const Lamp green = Lamp::Connected, yellow = Lamp::Yellow;

    QTest::newRow("ok") << Query1 << query << Answer1 << 0 << "812" << true << green << 2
                        << "上次: 成功";
    QTest::newRow("exception") << Query1 << query << crc("018302") << 0 << QString() << true
                               << green << 2 << "上次: 异常应答 02 非法数据地址";
    QTest::newRow("bad CRC") << Query1 << query << badCrc << 0 << QString() << true << green << 2
                             << "上次: CRC错误";
    QTest::newRow("wrong address")
        << Query1 << query << Answer2 << 0 << QString() << true << green << 2 << "上次: 地址不符";
    QTest::newRow("wrong function") << Query1 << query << crc("010404032C0000") << 0 << QString()
                                    << true << green << 2 << "上次: 功能码不符";
    QTest::newRow("wrong length") << Query1 << query << crc("010306032C00000000") << 0 << QString()
                                  << true << green << 2 << "上次: 长度不符";
    QTest::newRow("wrong echo") << write << int(Purpose::ParamWrite) << crc("01060A042711") << 0
                                << QString() << true << green << 2 << "上次: 回显不符";
    QTest::newRow("incomplete") << Query1 << query << QByteArray::fromHex("01030403") << 0
                                << QString() << true << green << 2 << "上次: 不完整";
    QTest::newRow("no reply") << Query1 << query << QByteArray() << 0 << QString() << false
                              << yellow << 1 << "上次: 无应答";
    QTest::newRow("late") << Query1 << query << Answer1 << 1 << QString() << false << yellow << 1
                          << "(迟到)";
    QTest::newRow("extra answer") << Query1 << query << Answer1 << 2 << QString() << false << yellow
                                  << 1 << "(多余应答: 地址 1 可能有两台传感器)";
}

// One finished transaction of the window's own, as the line announces it, after the request
// went out (lamp yellow, 接收命令 cleared, one event counted since 循环): what the window and
// its status bar show then.
void TestTransactionRoutes::windowByVerdict() {
    QFETCH(QByteArray, request);
    QFETCH(int, purpose);
    QFETCH(QByteArray, reply);
    QFETCH(int, kind);
    QFETCH(QString, box0);
    QFETCH(bool, logged);
    QFETCH(Lamp, lamp);
    QFETCH(int, events);
    QFETCH(QString, statusLast);

    OperatorWindow w;
    Form& form = w.area->form();
    form.ui.lamp->bringToFront(Lamp::Yellow);
    form.ui.txtState->setText(QString());
    form.state.RecvCount = 1;
    form.ui.lblErrCounter->setText(QStringLiteral("1"));
    w.area->showPendingNow();
    QPlainTextEdit* log = w.area->findChild<QPlainTextEdit*>(QStringLiteral("txtState"));
    QLabel* counter = w.area->findChild<QLabel*>(QStringLiteral("lblErrCounter"));
    QVERIFY(w.value0 && log && counter);
    const QString before = w.value0->text();

    Transaction t;
    t.purpose = {Purpose::Kind(purpose), purpose == Purpose::ParamWrite ? 0 : -1};
    t.late = kind == 1;
    t.extra = kind == 2;
    w.publish(t, Origin::Operator, request, reply);

    QCOMPARE(w.value0->text(), box0.isEmpty() ? before : box0);
    QCOMPARE(log->toPlainText(), logged ? receiveLogText(reply) : QString());
    QCOMPARE(form.ui.lamp->front(), lamp);
    QCOMPARE(counter->text(), QString::number(events));
    QCOMPARE(form.state.RecvCount, events);
    QTRY_VERIFY2(w.window->statusText().contains(statusLast), qPrintable(w.window->statusText()));
    QVERIFY(w.boxes.messages.isEmpty());
}

QTEST_MAIN(TestTransactionRoutes)
#include "test_transactionroutes.moc"
