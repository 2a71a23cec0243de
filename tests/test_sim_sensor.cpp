// The virtual sensor's Modbus side, without any line: every request the tool sends,
// the framing of torn and noisy input, the register map and the stored parameters.
#include "hexbytes.h"
#include "virtualsensor.h"

#include <QtTest>

namespace {

// Skips the address, function and byte count, then joins two bytes, high byte first. In 01 03 02
// 02 BC register 0 is 0x02 << 8 | 0xBC = 700. The casts matter where char is signed, as 0xBC would
// otherwise turn negative. The reply must be long enough for the index.
int registerAt(const QByteArray& reply, int index) {
    return uint8_t(reply.at(3 + 2 * index)) << 8 | uint8_t(reply.at(4 + 2 * index));
}

} // namespace

// Each test builds its own sensor, feeds it raw request bytes and looks at the reply bytes, so no
// serial line or real time is involved. The sensors of one test share the clock nowMs: moving it
// moves them all, and a stopped clock holds them at one instant.
class TestSimSensor : public QObject {
    Q_OBJECT

    qint64 nowMs = 0;

    // A sensor whose clock only moves when the test moves it.
    VirtualSensor pinned(uint8_t address = 1, uint32_t seed = 7) {
        VirtualSensor sensor(address, seed);
        // The lambda captures the test object and not the local sensor, so the clock still works
        // after the sensor has been returned.
        sensor.setClock([this] { return nowMs; });
        return sensor;
    }

    // For requests that must bring exactly one reply. Any other number gives a text such as "<0
    // replies>", so a comparison with the expected bytes fails and shows the count.
    QByteArray only(VirtualSensor& sensor, const QByteArray& bytes) {
        const QList<QByteArray> replies = sensor.feed(bytes);
        if (replies.size() != 1)
            return QByteArray("<") + QByteArray::number(replies.size()) + " replies>";
        return replies.first();
    }

private slots:
    // Qt Test runs this before each test function and each data row, so a clock moved by one case
    // does not leak into the next.
    void init() { nowMs = 0; }

    // Rows written with fromHex carry their CRC as literal bytes and so also pin the byte order on
    // the wire; frame() adds the CRC to the others. Parameters are read at registers 4 to 6 but
    // written at 0x0A04 to 0x0A06.
    void answersEveryRequestOfTheTool_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("expected"); // without the CRC

        // The frames as the tool's handlers build them, CRC included.
        QTest::newRow("parameter read, scale factor")
            << QByteArray::fromHex("010300040001C5CB") << QByteArray::fromHex("0103022710");
        // 0x02BC is 700, the offset a new sensor starts with; the row above expects 0x2710, which
        // is 10000.
        QTest::newRow("parameter read, offset")
            << QByteArray::fromHex("010300050001940B") << QByteArray::fromHex("01030202BC");
        QTest::newRow("parameter read, alarm value")
            << frame("010300060001") << QByteArray::fromHex("0103020001");
        // Function 4 reads the same value as function 3, and the reply repeats the function that
        // was asked.
        QTest::newRow("parameter read with function 4")
            << frame("010400050001") << QByteArray::fromHex("01040202BC");
        QTest::newRow("parameter write, scale factor: echo")
            << frame("01060A042710") << QByteArray::fromHex("01060A042710");
        // -1 travels as the 16-bit pattern FFFF, which reads back as the unsigned value 65535.
        QTest::newRow("parameter write, alarm -1: echo")
            << frame("01060A06FFFF") << QByteArray::fromHex("01060A06FFFF");
        // Address 250 (0xFA) answers whatever address the sensor has. The last byte of the reply
        // before the CRC is that address, here 1.
        QTest::newRow("address read at 250")
            << QByteArray::fromHex("FA250200000199FE") << QByteArray::fromHex("FA250101");
        // Unlike a parameter write this is not echoed: the reply is shorter, comes from the old
        // address 1 and ends with the new address 2.
        QTest::newRow("address change 1 -> 2")
            << QByteArray::fromHex("01060B0000020A2F") << QByteArray::fromHex("01060102");
    }

    void answersEveryRequestOfTheTool() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expected);
        VirtualSensor sensor = pinned();
        const QByteArray reply = only(sensor, request);
        // The last two bytes are the CRC. They are cut off for the comparison and checked on the
        // whole reply in the next step.
        QCOMPARE(reply.left(reply.size() - 2).toHex(' '), expected.toHex(' '));
        QVERIFY2(crcValid(reply), reply.toHex(' ').constData());
    }

    void measurementQuery_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("start");
        QTest::newRow("window defaults: 2 registers from 0")
            << QByteArray::fromHex("010300000002C40B") << 2 << 0;
        QTest::newRow("7 registers from 0") << frame("010300000007") << 7 << 0;
        QTest::newRow("function 4, 7 registers") << frame("010400000007") << 7 << 0;
        QTest::newRow("1 register from 0") << frame("010300000001") << 1 << 0;
        QTest::newRow("3 registers from 2") << frame("010300020003") << 3 << 2;
        // Registers 4 to 6 give parameters only when one register is asked for. A block from 4
        // gives measurements: humidity at 4, then 0 at 5. The scale factor 10000 would fall
        // outside the humidity range checked below.
        QTest::newRow("block of 2 from 4 is not the parameter read")
            << frame("010300040002") << 2 << 4;
        // Covers registers 250 to 256. The start decides whether a read is allowed, so running
        // over the end is filled with zeros, while a start at 256 is refused in
        // exceptionReplies().
        QTest::newRow("7 from 250 runs past 255 as zeros") << frame("010300FA0007") << 7 << 250;
    }

    // Measurements live at 0 (ppm), 2 (degC x 100), 4 (%RH x 1000), 6 (kPa x 100);
    // everything else in 0..255 reads 0.
    void measurementQuery() {
        QFETCH(QByteArray, request);
        QFETCH(int, count);
        QFETCH(int, start);
        VirtualSensor sensor = pinned();
        const QByteArray reply = only(sensor, request);
        // Two bytes for each register plus address, function, byte count and a two-byte CRC: 7
        // registers make 19 bytes.
        QCOMPARE(reply.size(), count * 2 + 5);
        QCOMPARE(reply.at(0), request.at(0));
        QCOMPARE(reply.at(1), request.at(1));
        QCOMPARE(int(reply.at(2)), count * 2);
        QVERIFY(crcValid(reply));
        for (int i = 0; i < count; ++i) {
            const int reg = start + i;
            const int value = registerAt(reply, i);
            switch (reg) {
            case 0:
                QVERIFY2(value >= 400 && value <= 2000, qPrintable(QString::number(value)));
                break;
            case 2:
                // Hundredths of a degree: 15.00 to 30.00 degC.
                QVERIFY2(value >= 1500 && value <= 3000, qPrintable(QString::number(value)));
                break;
            case 4:
                // Thousandths of a percent, 30 to 60 %RH. Values above 32767 fit only because the
                // register is read as unsigned.
                QVERIFY2(value >= 30000 && value <= 60000, qPrintable(QString::number(value)));
                break;
            case 6:
                QVERIFY2(value >= 9900 && value <= 10300, qPrintable(QString::number(value)));
                break;
            default:
                // The registers between the measurements must stay 0, so a value stored one place
                // off is caught.
                QCOMPARE(value, 0);
            }
        }
    }

    // Runs one simulated hour in steps of a second. The readings must stay in range, move by at
    // most 20 ppm from one second to the next with noise included, and still wander by at least
    // 300 ppm over the hour.
    void ppmDriftsSlowlyAndPlausibly() {
        VirtualSensor sensor = pinned(1, 11);
        // The start values lie outside the real range, so the first sample replaces both extremes;
        // previous = -1 means there is no earlier sample to take a step from.
        int lowest = 65535, highest = 0, previous = -1, biggestStep = 0;
        for (nowMs = 0; nowMs <= 3600 * 1000; nowMs += 1000) {
            const int ppm = sensor.sample().ppm;
            QVERIFY2(ppm >= 400 && ppm <= 2000, qPrintable(QString::number(ppm)));
            lowest = std::min(lowest, ppm);
            highest = std::max(highest, ppm);
            if (previous >= 0) biggestStep = std::max(biggestStep, std::abs(ppm - previous));
            previous = ppm;
        }
        QVERIFY2(biggestStep <= 20, qPrintable(QString::number(biggestStep)));
        QVERIFY2(highest - lowest >= 300,
                 qPrintable(QStringLiteral("%1..%2").arg(lowest).arg(highest)));

        // Noise: the same instant read twice does not always give the same value.
        nowMs = 1000;
        QSet<int> atOneInstant;
        for (int i = 0; i < 20; ++i)
            atOneInstant.insert(sensor.sample().ppm);
        QVERIFY(atOneInstant.size() > 1);
    }

    void seedMakesReadingsRepeatable() {
        VirtualSensor a = pinned(1, 3), b = pinned(1, 3), c = pinned(1, 4);
        bool differs = false;
        for (nowMs = 0; nowMs < 60000; nowMs += 5000) {
            // Each sample may draw new noise even while the clock stands still, so a and b stay
            // equal only if both are sampled equally often and in the same order.
            const auto ra = a.sample(), rb = b.sample(), rc = c.sample();
            QCOMPARE(ra.ppm, rb.ppm);
            QCOMPARE(ra.temperature, rb.temperature);
            QCOMPARE(ra.humidity, rb.humidity);
            QCOMPARE(ra.pressure, rb.pressure);
            // Another seed may hit the same ppm by chance at one instant, so one difference among
            // the 12 instants is enough.
            differs = differs || ra.ppm != rc.ppm;
        }
        QVERIFY(differs);
    }

    // These requests must meet silence, not an exception reply: on a shared line an answer from
    // the wrong device would collide with the right one.
    void ignoresWhatIsNotForIt_data() {
        QTest::addColumn<QByteArray>("request");
        // The good frame ends in C4 0B; here only the last bit pattern is off, 0C for 0B.
        QTest::newRow("bad CRC") << QByteArray::fromHex("010300000002C40C");
        // Modbus sends the low byte of the CRC first, so the right value in the wrong order must
        // fail too.
        QTest::newRow("CRC bytes swapped") << QByteArray::fromHex("0103000000020BC4");
        QTest::newRow("another address") << QByteArray::fromHex("020300000002C438");
        // Address 0 is the Modbus broadcast address, which no device answers.
        QTest::newRow("address 0") << frame("000300000002");
        // A well-formed write of 1 to the offset register. The offset check in the test shows that
        // it was not carried out silently.
        QTest::newRow("write to another address") << frame("02060A050001");
    }

    void ignoresWhatIsNotForIt() {
        QFETCH(QByteArray, request);
        VirtualSensor sensor = pinned();
        QCOMPARE(sensor.feed(request).size(), 0);
        // Silence alone would not show a write that took effect without an answer.
        QCOMPARE(sensor.offset(), VirtualSensor::DefaultOffset);
        // Still listening: the next good request is answered on its own.
        const QByteArray reply = only(sensor, QByteArray::fromHex("010300050001940B"));
        QCOMPARE(reply.toHex(' '), QByteArray("01 03 02 02 bc b8 95"));
    }

    void framesChunkedInput_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("chunk");
        const QByteArray none;
        QTest::newRow("byte by byte") << none << 1;
        QTest::newRow("3 bytes at a time") << none << 3;
        // Nine bytes in chunks of 8: the first chunk ends one byte short of the full request, and
        // the second brings only that byte.
        QTest::newRow("one noise byte, then the frame") << QByteArray::fromHex("FF") << 8;
        QTest::newRow("7 noise bytes") << QByteArray::fromHex("00112233445566") << 8;
        QTest::newRow("8 noise bytes, byte by byte") << QByteArray(8, '\xA5') << 1;
        // The torn start and the good request run together as 01 03 00 01 03 00 05 00, which has
        // the look of a complete read. Its CRC fails, and the sensor must find the real start at
        // the fourth byte instead of dropping all eight.
        QTest::newRow("torn request first") << QByteArray::fromHex("010300") << 8;
        QTest::newRow("request with a bad CRC first")
            << QByteArray::fromHex("010300000002C40C") << 5;
        // Function 0x10 has a variable length that is read from the frame itself, so bytes of the
        // good request get taken for a header. The sensor must give up that reading and still find
        // the request.
        QTest::newRow("stray byte that looks like a write-multiple")
            << QByteArray::fromHex("0110") << 8;
    }

    void framesChunkedInput() {
        QFETCH(QByteArray, before);
        QFETCH(int, chunk);
        VirtualSensor sensor = pinned();
        const QByteArray request = QByteArray::fromHex("010300050001940B");
        const QByteArray line = before + request;
        QList<QByteArray> replies;
        for (int at = 0; at < line.size(); at += chunk) {
            const QList<QByteArray> got = sensor.feed(line.mid(at, chunk));
            // The request ends with the line, so a reply before the last chunk would mean that
            // noise was taken for a request.
            if (at + chunk < line.size())
                QVERIFY2(got.isEmpty(), qPrintable(QStringLiteral("reply after %1 bytes").arg(at)));
            replies += got;
        }
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().toHex(' '), QByteArray("01 03 02 02 bc b8 95"));
        // Noise and request must both be gone from the buffer, or the leftovers would stand in
        // front of the next request.
        QCOMPARE(sensor.pendingBytes(), 0);
    }

    // All three frames arrive in one call. The write in the middle must take effect before the
    // last read, which therefore gives 5 and not the default 700.
    void answersBackToBackRequestsInOrder() {
        VirtualSensor sensor = pinned();
        const QList<QByteArray> replies =
            sensor.feed(frame("010300040001") + frame("01060A050005") + frame("010300050001"));
        QCOMPARE(replies.size(), 3);
        QCOMPARE(registerAt(replies[0], 0), 10000);
        QCOMPARE(replies[1], frame("01060A050005"));
        QCOMPARE(registerAt(replies[2], 0), 5);
    }

    // The row number picks the parameter: 0 scale factor, 1 offset, 2 alarm value. Values above
    // 32767 are included because a signed 16-bit store would spoil them.
    void writeThenReadBack_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("value");
        QTest::newRow("scale factor 1.2345") << 0 << 12345;
        QTest::newRow("scale factor 5") << 0 << 50000;
        QTest::newRow("offset 1400") << 1 << 1400;
        QTest::newRow("offset 0") << 1 << 0;
        QTest::newRow("alarm value 65535") << 2 << 65535;
        QTest::newRow("alarm value 13") << 2 << 13;
    }

    void writeThenReadBack() {
        QFETCH(int, row);
        QFETCH(int, value);
        VirtualSensor sensor = pinned();
        // One digit, "4" to "6", that completes both register numbers. For row 1 and value 1400
        // the write becomes 01060A05 0578 and the read 01030005 0001.
        const QByteArray reg = QByteArray::number(row + 4);
        const QByteArray write =
            frame("01060A0" + reg + QByteArray::number(value, 16).rightJustified(4, '0'));
        QCOMPARE(only(sensor, write), write);

        // The tool's parameter read: one register at row + 4.
        const QByteArray read = frame("0103000" + reg + "0001");
        const QByteArray reply = only(sensor, read);
        QCOMPARE(reply.size(), 7);
        QCOMPARE(registerAt(reply, 0), value);

        // The other two keep their defaults.
        const uint16_t defaults[] = {VirtualSensor::DefaultScale, VirtualSensor::DefaultOffset,
                                     VirtualSensor::DefaultAlarm};
        // Read straight from the sensor, so a write that landed in a neighbouring parameter shows
        // up even when the reply looked right.
        const uint16_t now[] = {sensor.scaleFactor(), sensor.offset(), sensor.alarmValue()};
        for (int other = 0; other < 3; ++other)
            QCOMPARE(now[other], other == row ? uint16_t(value) : defaults[other]);

        // A generic master reads the same values at the write addresses.
        const QByteArray block = only(sensor, frame("01030A040003"));
        // Three registers make 6 data bytes, plus 3 in front and 2 for the CRC.
        QCOMPARE(block.size(), 11);
        for (int other = 0; other < 3; ++other)
            QCOMPARE(registerAt(block, other), int(now[other]));
    }

    // In a gas: the reading follows a change of it with a first-order response, carries the
    // sensor's own zero and span error, and its parameters act by the chosen formula.
    void gasReadingFollowsTheFormula_data() {
        QTest::addColumn<CalModel>("model");
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("offset");
        QTest::addColumn<double>("atZero");   // reading in zero gas, before the change
        QTest::addColumn<double>("afterTau"); // one time constant after 0 -> 2000 ppm
        // Raw after tau: 2000 x (1 - 1/e) x 1.08 + 80 = 1445.4
        QTest::newRow("standard, as delivered")
            << CalModel::Standard << 10000 << 700 << 80.0 << 1445.4;
        // Standard scales first and then adds the offset's distance from 700. At zero gas 80 x 0.5
        // + (600 - 700) = -60; after tau 1445.4 x 0.5 - 100 = 622.7.
        QTest::newRow("standard") << CalModel::Standard << 5000 << 600 << -60.0 << 622.7;
        // The same distance with the opposite sign: 80 x 0.5 + 100 = 140, and 722.7 + 100 = 822.7.
        QTest::newRow("offset-reversed")
            << CalModel::OffsetReversed << 5000 << 600 << 140.0 << 822.7;
        // The distance is added before scaling: (80 - 100) x 0.5 = -10, and (1445.4 - 100) x 0.5 =
        // 672.7.
        QTest::newRow("offset-first") << CalModel::OffsetFirst << 5000 << 600 << -10.0 << 672.7;
    }

    void gasReadingFollowsTheFormula() {
        QFETCH(CalModel, model);
        QFETCH(int, scale);
        QFETCH(int, offset);
        QFETCH(double, atZero);
        QFETCH(double, afterTau);
        VirtualSensor sensor = pinned();
        GasModel gas;
        gas.ppm = 0;
        gas.tauSec = 20;
        gas.zeroErrorPpm = 80;
        gas.spanErrorPercent = 8;
        // Without noise the readings can be compared with computed values to a tenth of a ppm.
        gas.noisePpm = 0;
        gas.model = model;
        sensor.setGasModel(gas);
        const QByteArray writeScale =
            frame("01060A04" + QByteArray::number(scale, 16).rightJustified(4, '0'));
        const QByteArray writeOffset =
            frame("01060A05" + QByteArray::number(offset, 16).rightJustified(4, '0'));
        QCOMPARE(only(sensor, writeScale), writeScale);
        QCOMPARE(only(sensor, writeOffset), writeOffset);
        // The model starts settled at its own gas, so there is no lag to wait out before the zero
        // reading.
        QCOMPARE(sensor.gasSeen(), 0.0);
        QVERIFY(qAbs(sensor.gasReading(sensor.gasSeen()) - atZero) < 0.1);
        // The register shows it rounded, and never below zero.
        const QByteArray query = frame("010300000002");
        // gasReading() may go negative, but the register is unsigned: -60 must show as 0, not wrap
        // to 65476.
        QCOMPARE(registerAt(only(sensor, query), 0), std::max(0, int(std::lround(atZero))));
        sensor.setGas(2000);
        // 20000 ms is one tauSec after the change at time 0, so the sensor has seen 2000 x (1 -
        // 1/e), about 1264.2 ppm of gas.
        nowMs = 20000;
        QVERIFY(qAbs(sensor.gasSeen() - 2000 * (1 - std::exp(-1.0))) < 0.01);
        QVERIFY(qAbs(sensor.gasReading(sensor.gasSeen()) - afterTau) < 0.1);
        QCOMPARE(registerAt(only(sensor, query), 0), int(std::lround(afterTau)));
        nowMs = 400000; // twenty time constants: all of it
        QVERIFY(qAbs(sensor.gasSeen() - 2000) < 0.01);
    }

    void calModelNamesRoundTrip() {
        QCOMPARE(calModelNames().size(), 3);
        // Goes from name to model and back, so two names that lead to one model, or a name missing
        // from either function, fail here.
        for (const QString& name : calModelNames())
            QCOMPARE(calModelName(calModelFromName(name).value()), name);
        // An unknown name gives an empty result, not a default model.
        QVERIFY(!calModelFromName(QStringLiteral("linear")));
    }

    void scaleFactorScalesPpm_data() {
        QTest::addColumn<int>("scale");
        QTest::newRow("x2") << 20000;
        QTest::newRow("x0.5") << 5000;
        QTest::newRow("x1.2345") << 12345;
        QTest::newRow("x0.2") << 2000;
    }

    // Two sensors that see the same air; one of them has been given a new factor.
    void scaleFactorScalesPpm() {
        QFETCH(int, scale);
        // The same seed gives both the same air and noise. They must also be queried equally
        // often, as the loop does, or their noise would drift apart.
        VirtualSensor plain = pinned(1, 5), scaled = pinned(1, 5);
        const QByteArray write =
            frame("01060A04" + QByteArray::number(scale, 16).rightJustified(4, '0'));
        QCOMPARE(only(scaled, write), write);
        for (nowMs = 0; nowMs < 600000; nowMs += 60000) {
            const QByteArray query = frame("010300000007");
            const QByteArray a = only(plain, query), b = only(scaled, query);
            const int base = registerAt(a, 0);
            // The factor is in ten-thousandths, and adding 5000 rounds to the nearest. With base
            // 801 and scale 12345: 9888345 + 5000 = 9893345, divided by 10000 gives 989. The
            // factor applies to the ppm value already rounded to a whole number.
            QCOMPARE(registerAt(b, 0), int((qint64(base) * scale + 5000) / 10000));
            for (int i = 1; i < 7; ++i)
                QCOMPARE(registerAt(b, i), registerAt(a, i)); // only ppm follows the factor
        }
    }

    void addressChange() {
        VirtualSensor sensor = pinned(1);
        const QByteArray reply = only(sensor, frame("01060B000007"));
        QCOMPARE(reply.size(), 6);
        QCOMPARE(reply.left(4).toHex(' '), QByteArray("01 06 01 07"));
        QVERIFY(crcValid(reply));
        QCOMPARE(sensor.address(), uint8_t(7));

        // The old address falls silent at once; the change needs no restart.
        QCOMPARE(sensor.feed(QByteArray::fromHex("010300000002C40B")).size(), 0);
        const QByteArray atNew = only(sensor, frame("070300000002"));
        QCOMPARE(atNew.left(3).toHex(' '), QByteArray("07 03 04"));
        // Address 250 still answers after the change and now reports 7, which is how a sensor with
        // an unknown address can be found.
        const QByteArray found = only(sensor, QByteArray::fromHex("FA250200000199FE"));
        QCOMPARE(int(uint8_t(found.at(3))), 7);

        // Back again, as a later address change from the tool would.
        QCOMPARE(only(sensor, frame("07060B000001")).left(4).toHex(' '), QByteArray("07 06 01 01"));
        QCOMPARE(sensor.address(), uint8_t(1));
    }

    // A refused request is answered with the function plus 0x80 and a code: 01 for a function not
    // supported, 02 for a register out of reach, 03 for a bad value or count. Read coils, function
    // 01, therefore comes back as 81 01.
    void exceptionReplies_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("expected"); // without the CRC
        QTest::newRow("read coils") << frame("010100000001") << QByteArray::fromHex("018101");
        QTest::newRow("write single coil")
            << frame("01050000FF00") << QByteArray::fromHex("018501");
        // This frame is 11 bytes long with its CRC, not 8. It has to be taken whole, or its tail
        // would be left in the buffer as noise.
        QTest::newRow("write multiple registers")
            << frame("0110000A0001021234") << QByteArray::fromHex("019001");
        QTest::newRow("read 0 registers") << frame("010300000000") << QByteArray::fromHex("018303");
        // Seven registers is the most one read may ask for; 8 is refused by its count although the
        // start is valid.
        QTest::newRow("read 8 registers") << frame("010300000008") << QByteArray::fromHex("018303");
        QTest::newRow("function 4, 8 registers")
            << frame("010400000008") << QByteArray::fromHex("018403");
        QTest::newRow("read from 0x0100") << frame("010301000002") << QByteArray::fromHex("018302");
        // Covers 0x0A05 to 0x0A07, one past the alarm value. Unlike the measurement block, this
        // one is not filled up with zeros.
        QTest::newRow("read past the parameters")
            << frame("01030A050003") << QByteArray::fromHex("018302");
        QTest::newRow("write to 0x0A07") << frame("01060A070001") << QByteArray::fromHex("018602");
        // Measurements can be read but not written.
        QTest::newRow("write to the ppm register")
            << frame("010600000001") << QByteArray::fromHex("018602");
        QTest::newRow("new address 0") << frame("01060B000000") << QByteArray::fromHex("018603");
        // 0xF8 is 248, one above 247, the highest address Modbus allows for a device; 0 in the row
        // above is the broadcast address.
        QTest::newRow("new address 248") << frame("01060B0000F8") << QByteArray::fromHex("018603");
        // Reading the address works only at register 0x0200 with a count of 1. The function 0x25
        // comes back as 0xA5.
        QTest::newRow("address read, wrong register")
            << frame("FA2503000001") << QByteArray::fromHex("FAA502");
        QTest::newRow("address read, 2 registers")
            << frame("FA2502000002") << QByteArray::fromHex("FAA503");
        // Address 250 is there for finding the sensor's address; an ordinary read sent to it is
        // refused as an unsupported function.
        QTest::newRow("read at 250") << frame("FA0300000002") << QByteArray::fromHex("FA8301");
    }

    void exceptionReplies() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expected);
        VirtualSensor sensor = pinned();
        const QByteArray reply = only(sensor, request);
        // Address, changed function, code and a two-byte CRC.
        QCOMPARE(reply.size(), 5);
        QCOMPARE(reply.left(3).toHex(' '), expected.toHex(' '));
        QVERIFY(crcValid(reply));
        // Nothing was changed on the way.
        QCOMPARE(sensor.address(), uint8_t(1));
        QCOMPARE(sensor.scaleFactor(), VirtualSensor::DefaultScale);
        QCOMPARE(sensor.offset(), VirtualSensor::DefaultOffset);
        QCOMPARE(sensor.alarmValue(), VirtualSensor::DefaultAlarm);
    }
};

QTEST_GUILESS_MAIN(TestSimSensor)
#include "test_sim_sensor.moc"
