// The line's framing, direction control and turnaround gap: the settings' own rules, the
// structure handed to TIOCSRS485, what reaches a real device (a pseudo-terminal's termios
// flags, read back while the port or the command line is using it), what an RFC 2217 server is
// told, the direction control refused on a device without it, and the gap as the sensor sees
// it.
#include "busscan.h"
#include "fakerfc2217server.h"
#include "judge.h"
#include "line.h"
#include "lineframing.h"
#include "linesetup.h"
#include "linespeed.h"
#include "portmap.h"
#include "programrun.h"
#include "protocol.h"
#include "pty.h"
#include "qtserialcontrol.h"
#include "rs485.h"
#include "sensorline.h"
#include "settingsstore.h"
#include "tcpserialcontrol.h"
#include "wiretime.h"

#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <linux/serial.h>
#include <memory>
#include <unistd.h>

namespace {

// Upper bound in milliseconds for the waits on signals, sockets and child processes. A passing run
// returns as soon as the awaited thing happens, so a generous value costs time only when something
// fails.
constexpr int Deadline = 5000;
// Six bytes plus the two check bytes that withCrc adds make an 8-byte request. The command-line
// test counts on that length to know when a request is complete.
const QByteArray kRead = withCrc(QByteArray::fromHex("010300000002"));
// The data bytes 02 94 are 0x0294 = 660. Seven bytes and two check bytes give the 9-byte answer.
const QByteArray kReadReply = withCrc(QByteArray::fromHex("0103040294001E")); // 660 ppm

// A local port on a pseudo-terminal, as COM1.
struct PtyPort {
    // Member order matters here: ctl is built from map, so map has to come first, and destruction
    // runs backwards, so the control goes away before the map and the pseudo-terminal it was
    // using.
    PtyPair pty;
    std::shared_ptr<PortMap> map = std::make_shared<PortMap>([] { return QStringList(); });
    QtSerialControl ctl{map};
    PtyPort() {
        // The lister above returns an empty list, so COM1 exists only through this override. It is
        // set before COM1 becomes the target, so that the name already leads to the
        // pseudo-terminal.
        map->setOverride(1, pty.slavePath());
        ctl.setTarget(QStringLiteral("COM1"));
    }
};

} // namespace

// Qt Test runs the private slots in the order declared and calls a test once for each row its
// _data slot adds. The class has no fields: each row builds its own ports, servers and processes
// as locals, so a failed row leaves nothing behind in the object for the next. A new test with
// rows needs both slots, with matching names.
class TestLineFraming : public QObject {
    Q_OBJECT
private slots:
    void framingKeys_data();
    void framingKeys();
    void settingsKeepTheOtherPart();
    void scanTimeoutCountsTheCharacter();
    void rs485Text_data();
    void rs485Text();
    void rs485StructPassed_data();
    void rs485StructPassed();
    void setupKeptPerPort();
    void framingReachesTheDevice_data();
    void framingReachesTheDevice();
    void parityTheDeviceDropsIsRefused_data();
    void parityTheDeviceDropsIsRefused();
    void rs485RefusedOnAPty();
    void rfc2217CommandsCarryTheFraming_data();
    void rfc2217CommandsCarryTheFraming();
    void cliSetsTheFramingWhileItRuns_data();
    void cliSetsTheFramingWhileItRuns();
    void cliRefusesWhatTheDeviceCannot_data();
    void cliRefusesWhatTheDeviceCannot();
    void simOverRfc2217AnswersOnlyAtItsFraming_data();
    void simOverRfc2217AnswersOnlyAtItsFraming();
    void gapKeptAfterEveryAnswer_data();
    void gapKeptAfterEveryAnswer();
};

// The bits column is the start bit, eight data bits, the parity bit if there is one, and the stop
// bits: 8N1 is 1+8+0+1 = 10, 8E1 is 1+8+1+1 = 11, 8N2 is 1+8+0+2 = 11.
void TestLineFraming::framingKeys_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key"); // empty: refused
    QTest::addColumn<int>("bits");
    QTest::newRow("8N1") << "8N1"
                         << "8N1" << 10;
    QTest::newRow("8E1, lower case") << "8e1"
                                     << "8E1" << 11;
    // The blanks around the text are the point of this row: parsing has to ignore them, and the
    // key comes back without them.
    QTest::newRow("8O1") << " 8O1 "
                         << "8O1" << 11;
    QTest::newRow("8N2") << "8N2"
                         << "8N2" << 11;
    // In the refused rows the 0 bits is only a filler, since the test returns before comparing it.
    QTest::newRow("8E2: not one of ours") << "8E2"
                                          << "" << 0;
    QTest::newRow("7E1") << "7E1"
                         << "" << 0;
    QTest::newRow("mark parity") << "8M1"
                                 << "" << 0;
    QTest::newRow("empty") << ""
                           << "" << 0;
}

void TestLineFraming::framingKeys() {
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(int, bits);
    const auto f = parseLineFraming(text);
    QCOMPARE(f.has_value(), !key.isEmpty());
    // Refused texts are done here. The return also protects the dereferences of f below.
    if (!f) return;
    QCOMPARE(f->key(), key);
    QCOMPARE(f->bitsPerCharacter(), bits);
    // The settings text carries it both ways.
    const QString settings = lineSettings(19200, *f);
    const auto back = parseLineSettings(settings);
    QVERIFY(back);
    QCOMPARE(back->baud, 19200);
    QCOMPARE(back->framing, *f);
    QCOMPARE(settingsLabel(settings), QStringLiteral("19200 ") + key);
    // Integer division cuts the fraction off on both sides: 10 bits at 19200 baud are 520 us
    // (520.8), 11 bits are 572 us (572.9).
    QCOMPARE(characterMicros(*back), qint64(bits) * 1000000 / 19200);
}

// withBaud replaces the first field and withFraming the other three, each leaving the rest as it
// was. parseSettings hands back only the rate, yet still refuses text whose framing is not
// supported, such as 8E2 or 7E1, even though its rate is fine.
void TestLineFraming::settingsKeepTheOtherPart() {
    QCOMPARE(withBaud(QStringLiteral("9600,E,8,1"), 19200), QStringLiteral("19200,E,8,1"));
    QCOMPARE(withFraming(QStringLiteral("4800,N,8,1"), *parseLineFraming("8N2")),
             QStringLiteral("4800,N,8,2"));
    QCOMPARE(parseSettings(QStringLiteral("9600,O,8,1")), std::optional<qint32>(9600));
    QVERIFY(!parseSettings(QStringLiteral("9600,E,8,2")));
    QVERIFY(!parseSettings(QStringLiteral("9600,E,7,1")));
}

// Comparing the difference of two timeouts leaves out any allowance that is the same for both
// framings. The wire times round up: 170 / 1200 s is 141.7 ms and becomes 142, 187 / 1200 s is
// 155.8 ms and becomes 156, so 14 ms must remain.
void TestLineFraming::scanTimeoutCountsTheCharacter() {
    // 17 bytes of request and reply: 170 bits at 8N1, 187 at 8E1; at 1200 baud that is 142 ms
    // against 156 ms.
    const int n81 = derivedScanTimeoutMs(1200, *parseLineFraming("8N1"));
    const int e81 = derivedScanTimeoutMs(1200, *parseLineFraming("8E1"));
    QCOMPARE(e81 - n81, 156 - 142);
    // 8N2 has 11 bits a character like 8E1, a second stop bit in place of the parity bit, so the
    // timeout is the same.
    QCOMPARE(derivedScanTimeoutMs(1200, *parseLineFraming("8N2")), e81);
}

// An accepted row gives the normal form that text() must produce. A refused row leaves it empty
// and gives a fragment of the message instead, so the wording around the fragment may change
// without breaking the test.
void TestLineFraming::rs485Text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normal"); // empty: refused
    QTest::addColumn<QString>("error");
    QTest::newRow("off") << "off"
                         << "off"
                         << "";
    QTest::newRow("on send") << "rts-on-send"
                             << "rts-on-send"
                             << "";
    // The normal form is lower case and puts before ahead of after, whatever order was typed.
    QTest::newRow("delays") << "RTS-on-send,after=3,before=2"
                            << "rts-on-send,before=2,after=3"
                            << "";
    QTest::newRow("inverted, receiver on") << "rts-after-send,rx-during-tx"
                                           << "rts-after-send,rx-during-tx"
                                           << "";
    QTest::newRow("zero delays are the default") << "rts-on-send,before=0"
                                                 << "rts-on-send"
                                                 << "";
    QTest::newRow("unknown mode") << "auto"
                                  << ""
                                  << "\"auto\" is not a direction mode";
    // The delay itself is in range here; what is refused is combining it with off.
    QTest::newRow("off with delays") << "off,before=1"
                                     << ""
                                     << "off takes no";
    // 101 is the first value beyond the limit of 100.
    QTest::newRow("delay too long") << "rts-on-send,before=101"
                                    << ""
                                    << "before wants milliseconds from 0 to 100";
    QTest::newRow("delay not a number") << "rts-on-send,after=soon"
                                        << ""
                                        << "after wants";
    QTest::newRow("unknown part") << "rts-on-send,during=1"
                                  << ""
                                  << "is none of";
}

void TestLineFraming::rs485Text() {
    QFETCH(QString, text);
    QFETCH(QString, normal);
    QFETCH(QString, error);
    QString why;
    const auto s = parseRs485(text, &why);
    QCOMPARE(s.has_value(), !normal.isEmpty());
    if (s) {
        QCOMPARE(s->text(), normal);
        QCOMPARE(parseRs485(s->text(), &why), s); // what is shown reads back the same
    } else {
        QVERIFY2(why.contains(error), qPrintable(why));
    }
}

// The flags are built from the kernel header's own constants, so the rows check which bits are
// set, not numbers copied by hand. The delays must reach the structure in milliseconds, unscaled:
// before=5 is expected as 5.
void TestLineFraming::rs485StructPassed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<quint32>("before");
    QTest::addColumn<quint32>("after");
    QTest::newRow("off: all zero") << "off" << 0u << 0u << 0u;
    QTest::newRow("rts-on-send") << "rts-on-send"
                                 << quint32(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND) << 0u << 0u;
    QTest::newRow("rts-after-send, delays")
        << "rts-after-send,before=5,after=7"
        << quint32(SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND) << 5u << 7u;
    QTest::newRow("receiver on while sending")
        << "rts-on-send,after=1,rx-during-tx"
        << quint32(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RX_DURING_TX) << 0u << 1u;
}

void TestLineFraming::rs485StructPassed() {
    QFETCH(QString, text);
    QFETCH(quint32, flags);
    QFETCH(quint32, before);
    QFETCH(quint32, after);
    QString why;
    const auto settings = parseRs485(text, &why);
    // Stops the row with the parser's message if the text is refused; settings is dereferenced on
    // the next line.
    QVERIFY2(settings, qPrintable(why));
    const serial_rs485 s = ::rs485Struct(*settings);
    QCOMPARE(quint32(s.flags), flags);
    QCOMPARE(quint32(s.delay_rts_before_send), before);
    QCOMPARE(quint32(s.delay_rts_after_send), after);
    // Nothing else is asked of the driver (no bus termination, no addressing).
    serial_rs485 bare = s;
    // With the three fields already checked set to zero, the copy must equal an empty structure
    // byte for byte. Comparing raw bytes also covers the reserved words and any extra flag fields,
    // without naming members that differ between kernel headers.
    bare.flags = 0;
    bare.delay_rts_before_send = 0;
    bare.delay_rts_after_send = 0;
    const serial_rs485 zero{};
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&bare), sizeof bare),
             QByteArray(reinterpret_cast<const char*>(&zero), sizeof zero));
    // Read back as it was put.
    QCOMPARE(rs485FromStruct(s), *settings);
}

// Walks one port's setup through save, load and damage. The values in s differ from the defaults,
// so a field that was not stored would show up as a mismatch after loading.
void TestLineFraming::setupKeptPerPort() {
    MemorySettings ini;
    LineSetup s;
    s.framing = *parseLineFraming("8E1");
    QString why;
    s.rs485 = *parseRs485(QStringLiteral("rts-on-send,before=2,after=1"), &why);
    s.gapMs = 40;
    s.echo = LineEcho::Off;
    // Loading a port that was never saved gives the defaults, so the loaded value cannot tell
    // whether anything was stored. hasLineSetup answers that, hence the check before and after
    // saving.
    QVERIFY(!hasLineSetup(ini, QStringLiteral("COM3")));
    saveLineSetup(ini, QStringLiteral("COM3"), s);
    QVERIFY(hasLineSetup(ini, QStringLiteral("COM3")));
    QCOMPARE(loadLineSetup(ini, QStringLiteral("COM3")), s);
    // Another port keeps its own (none: the defaults).
    QCOMPARE(loadLineSetup(ini, QStringLiteral("COM4")), LineSetup{});
    // Damaged values fall back one by one.
    ini.setValue(QStringLiteral("line.COM3/framing"), QStringLiteral("9X9"));
    ini.setValue(QStringLiteral("line.COM3/gapMs"), QStringLiteral("soon"));
    // The expected result starts as a copy of what was saved: the direction control and the echo
    // setting must survive damage to the two neighbouring values.
    LineSetup damaged = s;
    damaged.framing = LineFraming{};
    // An unreadable gap loads as -1, neither the 40 saved before nor a gap of 0.
    damaged.gapMs = -1;
    QCOMPARE(loadLineSetup(ini, QStringLiteral("COM3")), damaged);
}

// Only framings without parity are listed, because a pseudo-terminal may drop the parity bit; 8E1
// and 8O1 have their own test below.
void TestLineFraming::framingReachesTheDevice_data() {
    QTest::addColumn<QString>("framing");
    QTest::addColumn<bool>("whileOpen");
    for (const char* f : {"8N2", "8N1"}) {
        QTest::addRow("%s before open", f) << f << false;
        QTest::addRow("%s while open", f) << f << true;
    }
}

// Settings reach the device by two routes: given while closed, they are applied when the port
// opens; given while open, setSettings applies them at once. Both must end with the same termios
// flags, the same settings text and the same description.
void TestLineFraming::framingReachesTheDevice() {
    QFETCH(QString, framing);
    QFETCH(bool, whileOpen);
    PtyPort port;
    QVERIFY(port.pty.isValid());
    const QString settings = lineSettings(9600, *parseLineFraming(framing));
    if (!whileOpen) QVERIFY(port.ctl.setSettings(settings));
    QVERIFY2(port.ctl.setPortOpen(true), qPrintable(port.ctl.lineProblem()));
    if (whileOpen) {
        // Shows that the port opened at 8N1, so in the 8N2 row the later reading can only come
        // from the change made while open.
        QCOMPARE(port.pty.slaveFraming(), QStringLiteral("8N1"));
        QVERIFY(port.ctl.setSettings(settings));
    }
    QCOMPARE(port.pty.slaveFraming(), framing);
    QCOMPARE(port.pty.slaveBaudRate(), 9600);
    QCOMPARE(port.ctl.settings(), settings);
    QVERIFY2(port.ctl.lineDescription().endsWith(QStringLiteral("9600 ") + framing),
             qPrintable(port.ctl.lineDescription()));
    // Another rate keeps the framing.
    QVERIFY(port.ctl.setSettings(withBaud(port.ctl.settings(), 19200)));
    QCOMPARE(port.pty.slaveFraming(), framing);
    QCOMPARE(port.pty.slaveBaudRate(), 19200);
}

void TestLineFraming::parityTheDeviceDropsIsRefused_data() {
    QTest::addColumn<QString>("framing");
    QTest::addColumn<bool>("whileOpen");
    for (const char* f : {"8E1", "8O1"}) {
        QTest::addRow("%s before open", f) << f << false;
        QTest::addRow("%s while open", f) << f << true;
    }
}

// The refusal comes at a different step on each route. While open, setSettings fails and the old
// framing stays in force; while closed there is no device to ask yet, so setSettings succeeds and
// the open fails.
void TestLineFraming::parityTheDeviceDropsIsRefused() {
    QFETCH(QString, framing);
    QFETCH(bool, whileOpen);
    PtyPort port;
    QVERIFY(port.pty.isValid());
    // Where the kernel keeps the bit, the framing really takes effect and there is no refusal to
    // test.
    if (ptyKeepsParity(port.pty.slaveFd()))
        QSKIP("this kernel keeps the parity bit on pseudo-terminals");
    // A pseudo-terminal takes the parity flag and drops it: the port reads it back and does not
    // go on believing the line runs at a framing it does not.
    const QString settings = lineSettings(9600, *parseLineFraming(framing));
    if (whileOpen) {
        // Starts from 8N2, not the default 8N1, so that going back to the previous framing can be
        // told from a reset to the default.
        QVERIFY(port.ctl.setSettings(QStringLiteral("9600,N,8,2")));
        QVERIFY(port.ctl.setPortOpen(true));
        QVERIFY(!port.ctl.setSettings(settings));
        QCOMPARE(port.ctl.settings(), QStringLiteral("9600,N,8,2"));
        QCOMPARE(port.pty.slaveFraming(), QStringLiteral("8N2")); // as it was
    } else {
        QVERIFY(port.ctl.setSettings(settings));
        QVERIFY(!port.ctl.setPortOpen(true));
        // Compares with an optional that holds false, so an empty one fails the check too.
        QCOMPARE(port.ctl.portOpen(), std::optional<bool>(false));
    }
    QVERIFY2(port.ctl.lineProblem().contains(port.pty.slavePath()),
             qPrintable(port.ctl.lineProblem()));
    QVERIFY2(port.ctl.lineProblem().contains(framing), qPrintable(port.ctl.lineProblem()));
}

// Tests the refusal at two levels: first applyRs485 on the bare descriptor, then the same settings
// through the port, where a failed ioctl must keep the port from opening.
void TestLineFraming::rs485RefusedOnAPty() {
    PtyPort port;
    QVERIFY(port.pty.isValid());
    // The ioctl itself: a pseudo-terminal has no RS-485 mode.
    Rs485Settings wanted;
    wanted.mode = Rs485Mode::RtsOnSend;
    Rs485Settings inEffect;
    QString why;
    // Starts as false, so the true checked below must have been set by the call.
    bool unsupported = false;
    QVERIFY(!applyRs485(port.pty.slaveFd(), wanted, &inEffect, &why, &unsupported));
    QVERIFY(unsupported);
    QVERIFY(!why.isEmpty());
    // Off leaves such a device alone and succeeds.
    QVERIFY(applyRs485(port.pty.slaveFd(), Rs485Settings{}, &inEffect, &why, &unsupported));
    QVERIFY(!inEffect.enabled());

    // Through the port: it does not open, says which device and what to do, sends nothing.
    QVERIFY(port.ctl.setRs485(wanted));
    // Attached before the attempt, so that even a brief open followed by a close would be
    // recorded.
    QSignalSpy opened(&port.ctl, &Transport::openChanged);
    QVERIFY(!port.ctl.setPortOpen(true));
    QCOMPARE(port.ctl.portOpen(), std::optional<bool>(false));
    QVERIFY(opened.isEmpty());
    QVERIFY2(port.ctl.lineProblem().contains(port.pty.slavePath()),
             qPrintable(port.ctl.lineProblem()));
    QVERIFY2(port.ctl.lineProblem().contains(QStringLiteral("off")),
             qPrintable(port.ctl.lineProblem()));
    // The failed open must leave the port closed to writing as well: the write reports failure and
    // no byte arrives at the other end.
    QVERIFY(!port.ctl.write(kRead));
    QCOMPARE(port.pty.readAvailable(50), QByteArray());
    // Back to off, the same port opens.
    QVERIFY(port.ctl.setRs485(Rs485Settings{}));
    QVERIFY(port.ctl.setPortOpen(true));
}

void TestLineFraming::rfc2217CommandsCarryTheFraming_data() {
    QTest::addColumn<QString>("framing");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<int>("stop");
    QTest::newRow("8N1") << "8N1"
                         << "none" << 1;
    QTest::newRow("8E1") << "8E1"
                         << "even" << 1;
    QTest::newRow("8O1") << "8O1"
                         << "odd" << 1;
    QTest::newRow("8N2") << "8N2"
                         << "none" << 2;
}

// The fake server records each command as text, so the test can check both the values and which
// commands were sent. The list only grows, which is why the later steps compare its length with
// the snapshot taken after opening.
void TestLineFraming::rfc2217CommandsCarryTheFraming() {
    QFETCH(QString, framing);
    QFETCH(QString, parity);
    QFETCH(int, stop);
    FakeRfc2217Server server;
    QVERIFY(server.listen());
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(2, server.url());
    TcpSerialControl ctl(map);
    QVERIFY(ctl.setTarget(QStringLiteral("COM2")));
    QVERIFY(ctl.setSettings(lineSettings(9600, *parseLineFraming(framing))));
    QVERIFY(ctl.setPortOpen(true));
    // The checks below read a single snapshot, so it must not be taken until the opening commands
    // are in. SET-CONTROL 1 serves as the sign for that.
    QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains(QStringLiteral("SET-CONTROL 1")), Deadline);
    const QStringList atOpen = server.commands();
    QVERIFY2(atOpen.contains(QStringLiteral("SET-BAUDRATE 9600")), qPrintable(atOpen.join(", ")));
    QVERIFY(atOpen.contains(QStringLiteral("SET-DATASIZE 8")));
    QVERIFY2(atOpen.contains(QStringLiteral("SET-PARITY ") + parity),
             qPrintable(atOpen.join(", ")));
    QVERIFY(atOpen.contains(QStringLiteral("SET-STOPSIZE %1").arg(stop)));
    // Parity goes out once, so the port does not first announce a default framing and then correct
    // it.
    QCOMPARE(atOpen.filter(QStringLiteral("SET-PARITY")).size(), 1);

    // A framing changed while open: only parity and stop size go out, the rate is not sent again.
    const QString other =
        framing == QLatin1String("8E1") ? QStringLiteral("8N2") : QStringLiteral("8E1");
    QVERIFY(ctl.setSettings(lineSettings(9600, *parseLineFraming(other))));
    // Two commands are expected in every row, even where only one value differs: from 8N1 to 8E1
    // the stop size stays 1 and is still sent. The list compared below also fixes the order,
    // parity before stop size.
    QTRY_COMPARE_WITH_TIMEOUT(server.commands().size(), atOpen.size() + 2, Deadline);
    const QStringList changed = server.commands().mid(atOpen.size());
    QCOMPARE(changed,
             (QStringList{other == QLatin1String("8E1") ? "SET-PARITY even" : "SET-PARITY none",
                          other == QLatin1String("8E1") ? "SET-STOPSIZE 1" : "SET-STOPSIZE 2"}));
    // A rate change alone sends the rate alone.
    QVERIFY(ctl.setSettings(withBaud(ctl.settings(), 19200)));
    // The opening commands, the two for the framing and one for the rate: a third extra command
    // means that neither parity nor stop size was repeated.
    QTRY_COMPARE_WITH_TIMEOUT(server.commands().size(), atOpen.size() + 3, Deadline);
    QCOMPARE(server.commands().last(), QStringLiteral("SET-BAUDRATE 19200"));
    ctl.setPortOpen(false);
}

void TestLineFraming::cliSetsTheFramingWhileItRuns_data() {
    QTest::addColumn<QString>("framing");
    QTest::newRow("8N2") << "8N2";
    // An empty text means that --framing is not passed at all, and the program must then use 8N1.
    QTest::newRow("default 8N1") << "";
}

// The real command-line program runs as a child on the slave side while this process plays the
// sensor on the master side. Reading the flags inside the callback matters: after the program
// exits they would no longer show what was in force during the request.
void TestLineFraming::cliSetsTheFramingWhileItRuns() {
    QFETCH(QString, framing);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    // The sensor's side: the flags are read the moment the request is there, while the command
    // line holds the port, and then the answer goes back.
    QByteArray got;
    QStringList seen;
    QSocketNotifier notifier(pty.masterFd(), QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, this, [&] {
        char buffer[256];
        const ssize_t n = ::read(pty.masterFd(), buffer, sizeof buffer);
        if (n <= 0) return;
        got.append(buffer, int(n));
        // A read may deliver only part of the request, so bytes are collected until all 8 are
        // there. Clearing them afterwards makes a second request count afresh and add a second
        // entry to seen.
        if (got.size() < kRead.size()) return;
        seen << pty.slaveFraming();
        got.clear();
        pty.write(kReadReply);
    });
    // The empty temporary directory keeps settings saved by whoever runs the tests out of the
    // result.
    QStringList args{"--config-dir", dir.path(), "--port", pty.slavePath(), "--format",
                     "csv",          "--gap-ms", "30",     "--verbose"};
    if (!framing.isEmpty()) args << "--framing" << framing;
    // The answer comes from the notifier in this same thread, so runProgram must keep the event
    // loop turning while it waits; a blocking wait would leave the request unanswered.
    const ProgramRun r = runProgram(QStringLiteral(PPM_CLI_BINARY), args << "read", Deadline);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    const QString used = framing.isEmpty() ? QStringLiteral("8N1") : framing;
    // Exactly one entry: one request was sent, and the device was at the expected framing when it
    // arrived.
    QCOMPARE(seen, QStringList{used});
    // --verbose names the line's settings once, before the first request, the framing once.
    QVERIFY2(r.err.contains(QStringLiteral("%1: 9600 %2, echo auto, rs485 off, gap 30 ms\n")
                                .arg(pty.slavePath(), used)),
             qPrintable(r.err));
    QCOMPARE(r.err.count(used + QStringLiteral(", ")), 1);
}

void TestLineFraming::cliRefusesWhatTheDeviceCannot_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("direction control") << QStringList{"--rs485", "rts-on-send,before=1,after=1"}
                                       << QStringList{"no RS-485 mode", "rs485 off"};
    QTest::newRow("parity") << QStringList{"--framing", "8E1"}
                            << QStringList{"does not keep 8E1", "use 8N1 or 8N2"};
}

// Runs the program against a device that cannot do what is asked. It must exit with status 3 and a
// single line on stderr that names the device and holds each fragment of the row, including the
// setting to use instead.
void TestLineFraming::cliRefusesWhatTheDeviceCannot() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, said);
    PtyPair pty;
    QVERIFY(pty.isValid());
    if (options.contains("8E1") && ptyKeepsParity(pty.slaveFd()))
        QSKIP("this kernel keeps the parity bit on pseudo-terminals");
    QTemporaryDir dir;
    const ProgramRun r =
        runProgram(QStringLiteral(PPM_CLI_BINARY),
                   QStringList{"--config-dir", dir.path(), "--port", pty.slavePath()} + options +
                       QStringList{"read"},
                   Deadline);
    QCOMPARE(r.status, 3);
    QVERIFY2(r.err.contains(pty.slavePath()), qPrintable(r.err));
    for (const QString& text : said)
        QVERIFY2(r.err.contains(text), qPrintable(r.err));
    QCOMPARE(r.errLines().size(), 1);
    // Nothing went out, and the device is left at the framing it had.
    QCOMPARE(pty.readAvailable(50), QByteArray());
    QCOMPARE(pty.slaveFraming(), QStringLiteral("8N1"));
}

// An 8E1 sensor must stay silent if parity or rate differs, just as it would on a real line. The
// 8N2 row shows that the simulator's framing follows its option.
void TestLineFraming::simOverRfc2217AnswersOnlyAtItsFraming_data() {
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("answers");
    const QStringList e81{"--baud", "9600", "--framing", "8E1"};
    QTest::newRow("8E1 asked of an 8E1 sensor") << e81 << "9600,E,8,1" << true;
    QTest::newRow("8N1 asked of an 8E1 sensor") << e81 << "9600,N,8,1" << false;
    QTest::newRow("8O1 asked of an 8E1 sensor") << e81 << "9600,O,8,1" << false;
    QTest::newRow("another rate") << e81 << "19200,E,8,1" << false;
    QTest::newRow("8N2 asked of an 8N2 sensor")
        << QStringList{"--baud", "9600", "--framing", "8N2"} << "9600,N,8,2" << true;
    // --any-baud lifts the framing check along with the rate check: an 8E1 sensor then answers a
    // request sent at 8N1.
    QTest::newRow("any framing with --any-baud")
        << e81 + QStringList{"--any-baud"} << "9600,N,8,1" << true;
}

void TestLineFraming::simOverRfc2217AnswersOnlyAtItsFraming() {
    QFETCH(QStringList, sim);
    QFETCH(QString, asked);
    QFETCH(bool, answers);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The simulator
    // prints the resulting address as its first line, which is read back below.
    process.start(QStringLiteral(PPM_SIM_BINARY), QStringList{"--tcp", "0", "--rfc2217"} + sim);
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), Deadline);
    const QString url = QString::fromLocal8Bit(process.readLine()).trimmed();
    QVERIFY2(url.startsWith(QLatin1String("rfc2217://127.0.0.1:")), qPrintable(url));
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(2, url);
    TcpSerialControl ctl(map);
    QVERIFY(ctl.setTarget(QStringLiteral("COM2")));
    QVERIFY(ctl.setSettings(asked));
    QVERIFY(ctl.setPortOpen(true));
    // setPortOpen returns while the connection may still be under way; submitting earlier would
    // let connection time count against the request.
    QTRY_VERIFY_WITH_TIMEOUT(!ctl.connecting(), Deadline);
    Line line(&ctl);
    // A silent row always waits the timeout out, so it gets a short one; an answering row gets
    // plenty for a slow machine. Both stay below Deadline, so completed arrives in either case.
    line.setTimeoutMs(answers ? 3000 : 300);
    QSignalSpy completed(&line, &Line::completed);
    line.submit(kRead);
    QVERIFY(completed.wait(Deadline));
    const Transaction t = completed.first().at(1).value<Transaction>();
    QCOMPARE(t.reading.verdict, answers ? Verdict::Ok : Verdict::NoReply);
    // Silent rows have no answer to time, and the --any-baud row asks for 8N1, so only the row
    // answered at 8E1 is measured. The limit works out as 9 x 11 x 1000000 / 9600 = 10312 us.
    if (answers && asked.contains(QLatin1String(",E,"))) {
        // Paced at 11 bits a byte: the 9-byte answer's last byte cannot leave sooner than
        // 9 x 11 bits at 9600 baud (10 bits a byte would be 9.4 ms).
        QVERIFY2(t.reading.replyMicros() >= 9 * 11 * 1000000LL / 9600,
                 qPrintable(QString::number(t.reading.replyMicros())));
    }
    ctl.setPortOpen(false);
    process.terminate();
    QVERIFY(process.waitForFinished(Deadline));
}

void TestLineFraming::gapKeptAfterEveryAnswer_data() {
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("scan");
    QTest::newRow("requests, 40 ms") << 40 << false;
    QTest::newRow("requests, 120 ms") << 120 << false;
    QTest::newRow("scan, 120 ms") << 120 << true;
}

// Measures the gap with times taken at the sensor, not from the line's own account of it, for
// plain requests and for a bus scan alike.
void TestLineFraming::gapKeptAfterEveryAnswer() {
    QFETCH(int, gapMs);
    QFETCH(bool, scan);
    // An unpaced sensor answers at once and in one piece: without a gap of its own the line
    // would send the next request right after the answer.
    SimConfig config;
    config.baud = 0;
    // Three sensors for four scanned addresses, so the scan also meets one that does not answer.
    if (scan) config.sensors = {SimSensor{1, -1, 0}, SimSensor{2, -1, 0}, SimSensor{3, -1, 0}};
    SensorLine rig(config);
    QString why;
    QVERIFY2(rig.start(QStringLiteral("9600,N,8,1"), &why), qPrintable(why));
    rig.line().setGuardMs(gapMs);
    // The sensor's own times: each answer written, each request taken.
    QMutex lock;
    // Filled by the two handlers below, which run in whichever thread the sensor emits from, and
    // read here at the end; the mutex covers both sides.
    QList<qint64> requests, answers;
    SimServer* sensor = rig.sim().server();
    // A direct connection takes the time at the moment of the signal. A queued one would add the
    // delay of this thread's event loop and distort the gap.
    connect(
        sensor, &SimServer::requestSeen, sensor,
        [&](const QByteArray&) {
            QMutexLocker hold(&lock);
            requests << WireTime::now().monoUs;
        },
        Qt::DirectConnection);
    connect(
        sensor, &SimServer::replySent, sensor,
        [&](const QByteArray&) {
            QMutexLocker hold(&lock);
            answers << WireTime::now().monoUs;
        },
        Qt::DirectConnection);
    // Serves both as the number of requests submitted and as the last address scanned, so both
    // kinds of row expect four requests.
    constexpr int Asked = 4;
    if (scan) {
        BusScan bus(&rig.line());
        QSignalSpy finished(&bus, &BusScan::finished);
        ScanPlan plan;
        plan.fromAddress = 1;
        plan.toAddress = Asked;
        plan.bauds = {9600};
        // Shorter than the gap: the scan's own listening for a second answer does not hide it.
        plan.timeoutMs = 20;
        QVERIFY(bus.start(plan));
        QVERIFY(finished.wait(Deadline));
        QCOMPARE(bus.findings().size(), 3); // address 4 is silent
    } else {
        QSignalSpy completed(&rig.line(), &Line::completed);
        // All four are submitted without waiting for answers, so the spacing between them is
        // entirely the line's doing.
        for (int i = 0; i < Asked; ++i)
            rig.line().submit(kRead);
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), Asked, Deadline);
    }
    QMutexLocker hold(&lock);
    QCOMPARE(requests.size(), Asked);
    // The scan gets three answers and the plain requests four; the lower count holds for both.
    QVERIFY(answers.size() >= 3);
    // Every request after the first follows an answer by the gap at least (the line counts
    // from the answer's last byte, which it read after the sensor wrote it).
    for (int i = 1; i < requests.size(); ++i) {
        // The loop keeps the last answer earlier than request i, relying on the times being in
        // order. -1 stands for no answer yet, which is below any recorded request time and so is
        // skipped.
        qint64 lastAnswer = -1;
        for (qint64 a : std::as_const(answers))
            if (a < requests.at(i)) lastAnswer = a;
        if (lastAnswer < requests.at(i - 1)) continue; // the one before was not answered
        // In microseconds: an answer at 4000 and the next request at 125000 give 121000, enough
        // for a gap of 120 ms, which is 120000.
        const qint64 gapUs = requests.at(i) - lastAnswer;
        QVERIFY2(
            gapUs >= qint64(gapMs) * 1000,
            qPrintable(QStringLiteral("request %1 came %2 us after an answer").arg(i).arg(gapUs)));
    }
}

QTEST_MAIN(TestLineFraming)
#include "test_lineframing.moc"
