// An adapter that hears itself returns every request ahead of the answer. Through it, with
// echo auto, on and off, no sensor's answer is made up from the echo (a parameter write's
// right answer is byte for byte the request): no sensor is no reply, a sensor that accepts is
// ok and keeps the value, one that refuses is its exception, and the bus tools see what they
// see through a plain adapter. The command line itself runs most of the table.
#include "echoingadapter.h"
#include "judge.h"
#include "line.h"
#include "lineecho.h"
#include "portmap.h"
#include "programrun.h"
#include "protocol.h"
#include "qtserialcontrol.h"
#include "sensorline.h"
#include "virtualsensor.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

Q_DECLARE_METATYPE(BusBehind)
Q_DECLARE_METATYPE(LineEcho)

namespace {

constexpr int Deadline = 20000; // a program started and done, on a busy host

// The columns of ppmscope-cli's CSV rows: a transaction's, or a scan's finding.
const QStringList RecordColumns{"time",     "elapsed_s", "port",      "address",
                                "function", "start",     "registers", "co2_ppm",
                                "verdict",  "reply_ms",  "old_value", "new_value"};
const QStringList ScanColumns{"address",  "baud",     "co2_ppm", "verdict",
                              "reply_ms", "doubtful", "request", "reply"};

// The fields of a CSV line as ppmscope-cli writes it: every field quoted.
QStringList csvFields(QString line) {
    line = line.trimmed();
    QStringList fields;
    static const QRegularExpression field(QStringLiteral("\"((?:[^\"]|\"\")*)\"(,|$)"));
    auto it = field.globalMatch(line);
    while (it.hasNext())
        fields << it.next().captured(1).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return fields;
}

// The once-only word of echo auto on standard error.
int echoNotices(const QString& err) {
    return int(err.count(QStringLiteral("local echo")));
}

const QByteArray OffsetWrite = requestFrame(1, modbus::FnWriteSingle, modbus::RegOffset, 650);
const QByteArray OffsetRead = requestFrame(1, modbus::FnReadHolding, modbus::RegParamRead + 1, 1);

// A Line opened on a device as COM1 at 9600, with its echo setting.
struct LineOn {
    explicit LineOn(const QString& device, LineEcho echo)
        : map(std::make_shared<PortMap>([] { return QStringList(); })), serial(map), line(&serial) {
        map->setOverride(1, device);
        line.setEcho(echo);
        QObject::connect(&line.feed(), &TransactionFeed::finished, &line,
                         [this](const Transaction& t) { finished << t; });
    }
    bool open(const QString& settings = QStringLiteral("9600,N,8,1")) {
        return serial.setTarget(QStringLiteral("COM1")) && serial.setSettings(settings) &&
               serial.setPortOpen(true);
    }
    // Sends one request asked once, as the command line and the window's buttons do, and
    // waits until the line has settled after it (a second answer would be in by then).
    Transaction ask(const QByteArray& request) {
        LineRequest r;
        r.bytes = request;
        r.secondAnswerMs = Line::SecondAnswerMinMs;
        QSignalSpy done(&line, &Line::completed);
        QSignalSpy settled(&line, &Line::settled);
        const quint64 ticket = line.submit(r);
        for (int i = 0; i < 50 && !settledFor(settled, ticket); ++i)
            settled.wait(Deadline);
        for (const QList<QVariant>& args : done)
            if (args.at(0).toULongLong() == ticket) return args.at(1).value<Transaction>();
        return {};
    }
    static bool settledFor(const QSignalSpy& spy, quint64 ticket) {
        for (const QList<QVariant>& args : spy)
            if (args.at(0).toULongLong() == ticket) return true;
        return false;
    }

    std::shared_ptr<PortMap> map;
    QtSerialControl serial;
    Line line;
    QList<Transaction> finished;
};

} // namespace

class TestLocalEcho : public QObject {
    Q_OBJECT
private slots:
    void echoKeys();
    void cliThroughAnEchoingAdapter_data();
    void cliThroughAnEchoingAdapter();
    void firstRequestAWrite_data();
    void firstRequestAWrite();
    void gatewaySaysItOnce();
    void lateEchoIsStillTheAdapters_data();
    void lateEchoIsStillTheAdapters();
    void plainLineKeepsItsAnswers_data();
    void plainLineKeepsItsAnswers();
};

void TestLocalEcho::echoKeys() {
    for (LineEcho e : {LineEcho::Auto, LineEcho::On, LineEcho::Off}) {
        LineEcho back = e == LineEcho::On ? LineEcho::Off : LineEcho::On;
        QVERIFY(parseLineEcho(lineEchoKey(e), &back));
        QCOMPARE(back, e);
    }
    LineEcho kept = LineEcho::Off;
    QVERIFY(parseLineEcho(QStringLiteral(" ON "), &kept));
    QCOMPARE(kept, LineEcho::On);
    for (const char* bad : {"", "yes", "1", "echo"}) {
        LineEcho untouched = LineEcho::Off;
        QVERIFY2(!parseLineEcho(QLatin1String(bad), &untouched), bad);
        QCOMPARE(untouched, LineEcho::Off);
    }
}

// Read, write, write refused, scan and address set through the adapter, with nothing behind
// it and with a sensor, for every echo setting, by the command-line program.
void TestLocalEcho::cliThroughAnEchoingAdapter_data() {
    QTest::addColumn<QString>("echo");
    QTest::addColumn<BusBehind>("bus");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");

    const QStringList read{"read"};
    const QStringList write{"param", "set", "1", "650"};
    const QStringList scan{"scan", "--from", "1", "--to", "3", "--bauds", "9600"};
    const QStringList addressSet{"address", "set", "5"};
    for (const char* echo : {"auto", "on", "off"}) {
        auto row = [&](const char* what, BusBehind bus) {
            return &QTest::newRow(
                qPrintable(QStringLiteral("%1, %2, echo %3")
                               .arg(QLatin1String(what), busBehindName(bus), QLatin1String(echo))));
        };
        *row("read", BusBehind::Nothing) << echo << BusBehind::Nothing << read << 4;
        *row("read", BusBehind::Sensor) << echo << BusBehind::Sensor << read << 0;
        *row("write", BusBehind::Nothing) << echo << BusBehind::Nothing << write << 4;
        *row("write", BusBehind::Sensor) << echo << BusBehind::Sensor << write << 0;
        *row("write refused", BusBehind::RefusingSensor)
            << echo << BusBehind::RefusingSensor << write << 6;
        *row("scan", BusBehind::Nothing) << echo << BusBehind::Nothing << scan << 4;
        *row("scan", BusBehind::Sensor) << echo << BusBehind::Sensor << scan << 0;
        *row("address set", BusBehind::Nothing) << echo << BusBehind::Nothing << addressSet << 4;
        *row("address set", BusBehind::Sensor) << echo << BusBehind::Sensor << addressSet << 0;
    }
}

void TestLocalEcho::cliThroughAnEchoingAdapter() {
    QFETCH(QString, echo);
    QFETCH(BusBehind, bus);
    QFETCH(QStringList, args);
    QFETCH(int, status);

    EchoingAdapter adapter(bus);
    QVERIFY(adapter.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // At 1200 baud, as firstRequestAWrite says why: an adapter's copy of a write is back well
    // within the 67 ms no sensor could answer in, also on a loaded machine.
    const ProgramRun run = runProgram(QStringLiteral(PPM_CLI_BINARY),
                                      QStringList{"--port", adapter.devicePath(), "--baud", "1200",
                                                  "--config-dir", dir.path(), "--timeout", "200",
                                                  "--echo", echo, "--format", "csv", "--verbose"} +
                                          args,
                                      Deadline);
    const QString why = run.out + run.err;
    QCOMPARE(run.status, status);
    // The adapter returned every request, and the tool dropped it: the verbose lines say so.
    QVERIFY(adapter.echoedBytes() >= 8);
    QVERIFY2(run.err.contains(QLatin1String("(8 echo bytes dropped)")), qPrintable(why));
    // Auto says once that the adapter echoes; on and off were told.
    QCOMPARE(echoNotices(run.err), echo == QLatin1String("auto") ? 1 : 0);
    QVERIFY2(!run.err.contains(QLatin1String("second answer")), qPrintable(why));

    const QStringList lines = run.outLines();
    QVERIFY2(!lines.isEmpty(), qPrintable(why));
    const bool scanning = args.first() == QLatin1String("scan");
    const int verdictAt = (scanning ? ScanColumns : RecordColumns).indexOf("verdict");
    int oks = 0;
    for (const QString& line : lines.mid(1))
        if (csvFields(line).value(verdictAt) == QLatin1String("ok")) ++oks;
    // Never an ok the sensor did not give.
    QVERIFY2(oks <= adapter.answers().size(), qPrintable(why));
    if (bus == BusBehind::Nothing) {
        QCOMPARE(oks, 0);
        if (scanning) QCOMPARE(lines.size(), 1); // the header alone: nothing at any address
        return;
    }
    if (scanning) {
        // The sensor at 1 and nothing doubtful elsewhere.
        QCOMPARE(lines.size(), 2);
        const QStringList f = csvFields(lines.at(1));
        QCOMPARE(f.value(ScanColumns.indexOf("address")), QStringLiteral("1"));
        QCOMPARE(f.value(ScanColumns.indexOf("verdict")), QStringLiteral("ok"));
        QCOMPARE(f.value(ScanColumns.indexOf("doubtful")), QStringLiteral("false"));
    } else if (args.first() == QLatin1String("param")) {
        if (status == 0) {
            // The write and its read-back, both the sensor's, which keeps the value.
            QCOMPARE(lines.size(), 3);
            QCOMPARE(csvFields(lines.at(2)).value(RecordColumns.indexOf("registers")),
                     QStringLiteral("650"));
            QCOMPARE(adapter.sensorParameter(1), 650);
        } else {
            QCOMPARE(csvFields(lines.at(1)).value(verdictAt), QStringLiteral("exception"));
            QCOMPARE(adapter.sensorParameter(1), int(VirtualSensor::DefaultOffset));
        }
    } else if (args.first() == QLatin1String("address")) {
        QCOMPARE(adapter.sensorAddress(), 5);
    } else {
        QCOMPARE(oks, 1);
    }
}

// The very first request on an echoing line is a write, judged in the Line itself: the echo
// is dropped and counted whatever the setting, and auto says once that it heard it.
void TestLocalEcho::firstRequestAWrite_data() {
    QTest::addColumn<LineEcho>("echo");
    QTest::addColumn<BusBehind>("bus");
    QTest::addColumn<Verdict>("verdict");
    for (LineEcho echo : {LineEcho::Auto, LineEcho::On, LineEcho::Off}) {
        const QString key = lineEchoKey(echo);
        QTest::newRow(qPrintable("no sensor, " + key))
            << echo << BusBehind::Nothing << Verdict::NoReply;
        QTest::newRow(qPrintable("sensor, " + key)) << echo << BusBehind::Sensor << Verdict::Ok;
        QTest::newRow(qPrintable("refusing sensor, " + key))
            << echo << BusBehind::RefusingSensor << Verdict::Exception;
    }
}

void TestLocalEcho::firstRequestAWrite() {
    QFETCH(LineEcho, echo);
    QFETCH(BusBehind, bus);
    QFETCH(Verdict, verdict);

    EchoingAdapter adapter(bus);
    QVERIFY(adapter.start());
    LineOn on(adapter.devicePath(), echo);
    on.line.setTimeoutMs(200);
    QSignalSpy found(&on.line, &Line::echoFound);
    QSignalSpy extra(&on.line, &Line::extraAnswer);
    // Before the adapter is known, a write's copy is its echo when it is back sooner than any
    // sensor could answer at the line's rate: 8 characters, 67 ms at 1200 baud. That leaves the
    // adapter's thread room on a loaded machine (at 9600 it had 8 ms, and a copy later than
    // that, with no sensor behind it, is rightly taken for the sensor's answer).
    QVERIFY(on.open(QStringLiteral("1200,N,8,1")));

    const Transaction w = on.ask(OffsetWrite);
    QCOMPARE(w.request, OffsetWrite);
    QCOMPARE(w.reading.verdict, verdict);
    QCOMPARE(w.echoBytes, 8);
    // The reply holds the sensor's frame alone, never the echo.
    const QByteArray reply = bus == BusBehind::Sensor ? OffsetWrite
                             : bus == BusBehind::RefusingSensor
                                 ? VirtualSensor::exception(OffsetWrite, 0x03)
                                 : QByteArray();
    QCOMPARE(w.reply, reply);
    if (verdict == Verdict::Exception) QCOMPARE(w.reading.exceptionCode, uint8_t(0x03));

    // A read after it: its own echo is dropped too, and nothing is said twice.
    const Transaction r = on.ask(OffsetRead);
    QCOMPARE(r.echoBytes, 8);
    QCOMPARE(r.reading.verdict, bus == BusBehind::Nothing ? Verdict::NoReply : Verdict::Ok);
    if (bus != BusBehind::Nothing)
        QCOMPARE(r.reading.registers.value(0),
                 uint16_t(bus == BusBehind::Sensor ? 650 : VirtualSensor::DefaultOffset));
    QCOMPARE(on.line.echoBytes(), quint64(16));
    QCOMPARE(found.size(), echo == LineEcho::Auto ? 1 : 0);
    QVERIFY(on.line.echoHeard());
    QCOMPARE(extra.size(), 0);
    // One transaction per request on the feed: the echo is never one of its own.
    QCOMPARE(on.finished.size(), 2);
    QCOMPARE(on.line.noiseBytes(), quint64(0));
}

// The gateway polls two sensors through an echoing adapter, one there and one not: the one
// there is read, the other is no reply (its request's echo is no frame of address 2), and the
// log says once that the adapter echoes.
void TestLocalEcho::gatewaySaysItOnce() {
    EchoingAdapter adapter(BusBehind::Sensor);
    QVERIFY(adapter.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("gw.toml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[[line]]\nport = \"%1\"\ntimeout_ms = 200\necho = \"auto\"\n"
                              "[[line.sensor]]\naddress = 1\nid = \"there\"\n"
                              "[[line.sensor]]\naddress = 2\nid = \"missing\"\n")
                   .arg(adapter.devicePath())
                   .toUtf8());
    file.close();
    const ProgramRun once =
        runProgram(QStringLiteral(PPM_GATEWAY_BINARY), {"--config", path, "--once"}, Deadline);
    const QString why = once.out + once.err;
    QCOMPARE(once.status, 4); // a sensor did not answer
    QCOMPARE(once.outLines().size(), 2);
    QMap<QString, QString> verdicts;
    for (const QString& line : once.outLines()) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        verdicts.insert(o.value("sensor").toString(), o.value("verdict").toString());
    }
    QCOMPARE(verdicts.value("there"), QStringLiteral("ok"));
    QCOMPARE(verdicts.value("missing"), QStringLiteral("no_reply"));
    QCOMPARE(echoNotices(once.err), 1);
    QVERIFY2(once.err.contains(QLatin1String("line line1: the adapter returns")), qPrintable(why));
    QVERIFY(adapter.echoedBytes() >= 16);
}

// An adapter that holds the echo up (20 ms, more than the write's answer takes at 9600): the
// copy comes later than a sensor's answer could, and the sensor's own frame after it. Auto
// hears the frame behind the copy and takes the copy for the adapter's; on knows it. Off
// expects no echo and is not in this table.
void TestLocalEcho::lateEchoIsStillTheAdapters_data() {
    QTest::addColumn<LineEcho>("echo");
    QTest::addColumn<BusBehind>("bus");
    QTest::addColumn<Verdict>("verdict");
    for (LineEcho echo : {LineEcho::Auto, LineEcho::On}) {
        const QString key = lineEchoKey(echo);
        QTest::newRow(qPrintable("sensor, " + key)) << echo << BusBehind::Sensor << Verdict::Ok;
        QTest::newRow(qPrintable("refusing sensor, " + key))
            << echo << BusBehind::RefusingSensor << Verdict::Exception;
    }
}

void TestLocalEcho::lateEchoIsStillTheAdapters() {
    QFETCH(LineEcho, echo);
    QFETCH(BusBehind, bus);
    QFETCH(Verdict, verdict);

    EchoingAdapter adapter(bus, 20);
    QVERIFY(adapter.start());
    LineOn on(adapter.devicePath(), echo);
    QSignalSpy found(&on.line, &Line::echoFound);
    QSignalSpy extra(&on.line, &Line::extraAnswer);
    QVERIFY(on.open());

    const Transaction w = on.ask(OffsetWrite);
    QCOMPARE(w.reading.verdict, verdict);
    QCOMPARE(w.echoBytes, 8);
    QCOMPARE(w.reply,
             bus == BusBehind::Sensor ? OffsetWrite : VirtualSensor::exception(OffsetWrite, 0x03));
    QCOMPARE(extra.size(), 0);
    QCOMPARE(found.size(), echo == LineEcho::Auto ? 1 : 0);
    QCOMPARE(on.finished.size(), 1);
    QCOMPARE(adapter.sensorParameter(1),
             bus == BusBehind::Sensor ? 650 : int(VirtualSensor::DefaultOffset));
}

// An adapter that does not echo: the virtual sensor paced at the line's rate answers the
// write byte for byte, and with auto and off that answer is the answer, the first request
// on the line or not; nothing is dropped and nothing said.
void TestLocalEcho::plainLineKeepsItsAnswers_data() {
    QTest::addColumn<LineEcho>("echo");
    QTest::addColumn<bool>("readFirst");
    for (LineEcho echo : {LineEcho::Auto, LineEcho::Off})
        for (bool readFirst : {false, true})
            QTest::newRow(
                qPrintable(lineEchoKey(echo) + (readFirst ? QStringLiteral(", after a read")
                                                          : QStringLiteral(", the first request"))))
                << echo << readFirst;
}

void TestLocalEcho::plainLineKeepsItsAnswers() {
    QFETCH(LineEcho, echo);
    QFETCH(bool, readFirst);

    SensorLine sensor; // 9600 baud, paced as a real line carries the answer
    sensor.line().setEcho(echo);
    QSignalSpy found(&sensor.line(), &Line::echoFound);
    QString why;
    QVERIFY2(sensor.start(QStringLiteral("9600,N,8,1"), &why), qPrintable(why));
    QSignalSpy done(&sensor.line(), &Line::completed);
    if (readFirst) {
        sensor.line().submit(OffsetRead);
        QVERIFY(done.wait(Deadline));
        QCOMPARE(done.last().at(1).value<Transaction>().reading.verdict, Verdict::Ok);
    }
    sensor.line().submit(OffsetWrite);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), readFirst ? 2 : 1, Deadline);
    const Transaction w = done.last().at(1).value<Transaction>();
    QCOMPARE(w.reading.verdict, Verdict::Ok);
    QCOMPARE(w.reply, OffsetWrite);
    QCOMPARE(w.echoBytes, 0);
    QCOMPARE(sensor.line().echoBytes(), quint64(0));
    QCOMPARE(found.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(sensor.sim().server()->sensorParameter(1), 650, Deadline);
}

QTEST_MAIN(TestLocalEcho)
#include "test_local_echo.moc"
