// Every command end to end on the real serial back end: the window on one side of a
// pseudo-terminal, the test playing the sensor on the other.
#include "fakecontrols.h"
#include "frmmain.h"
#include "judge.h"
#include "portmap.h"
#include "portsetup.h"
#include "pty.h"
#include "qtserialcontrol.h"
#include "ui_frmmain.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {
// fromHex skips characters that are not hex digits, so the spaces inside the literals below only
// group bytes: "01F4 0000" gives the same four bytes as "01F40000".
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}
} // namespace

// Qt Test calls init before and cleanup after each test function, and again for each data row of
// command, so every row starts with a new pseudo-terminal, port and window.
class WireTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startupOpensSavedPort();
    void command_data();
    void command();
    void pollingSendsEveryTick();
    void peerGoneTakesClosedPortPath();

private:
    // Looks a control up by its object name and returns null if there is none, so the names in the
    // data table must match those in the form exactly.
    QLineEdit* box(const QString& name) { return window->findChild<QLineEdit*>(name); }
    QPushButton* button(const QString& name) { return window->findChild<QPushButton*>(name); }
    QString received() { return window->widgets().txtState->toPlainText(); }

    // Declared so that default destruction, which runs in reverse, also takes the window before
    // the serial control it was given as a raw pointer, and the sensor last.
    std::unique_ptr<PtyPair> sensor;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QtSerialControl> serial;
    std::unique_ptr<FrmMain> window;
    RecordingMessageBoxes boxes;
};

void WireTest::init() {
    sensor = std::make_unique<PtyPair>();
    QVERIFY(sensor->isValid());
    dir = std::make_unique<QTemporaryDir>();
    QFile ports(dir->filePath("comm.ports"));
    QVERIFY(ports.open(QIODevice::WriteOnly));
    // Gives the pseudo-terminal's slave path the name COM2; the settings file below then selects
    // it with "2,19200", port 2 at 19200 baud.
    ports.write("COM2=" + sensor->slavePath().toUtf8() + "\n");
    // Closing flushes the buffered text to disk; loadPortsFile would otherwise find the file
    // empty.
    ports.close();
    QFile set(dir->filePath("comm.set"));
    QVERIFY(set.open(QIODevice::WriteOnly));
    set.write("2,19200\r\n");
    set.close();

    // The callback returns an empty list, so the machine's own ports add nothing here and COM2
    // comes from the file just written.
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    QVERIFY(map->loadPortsFile(dir->filePath("comm.ports")));
    serial = std::make_unique<QtSerialControl>(map);
    // This recorder is a plain member that lives for the whole run, so messages from an earlier
    // test would otherwise break the checks on it.
    boxes.messages.clear();
    window = std::make_unique<FrmMain>(serial.get(), &boxes);
    window->connectHandlers(dir->filePath("comm.set"));
    Form_Load(window->form(), dir->filePath("comm.set"));
}

// The window goes first because it was built on a raw pointer to serial, and the pseudo-terminal
// goes last, after the port on it. The temporary directory stays until the next init replaces it.
void WireTest::cleanup() {
    window.reset();
    serial.reset();
    sensor.reset();
}

void WireTest::startupOpensSavedPort() {
    // Comparing with a filled optional makes an empty one fail too, not just false.
    QCOMPARE(serial->portOpen(), std::optional<bool>(true));
    QCOMPARE(window->widgets().Combo1->currentText(), QString("COM2"));
    QCOMPARE(window->widgets().Combo2->currentText(), QString("19200"));
    QCOMPARE(sensor->slaveBaudRate(), 19200);
    QVERIFY(window->form().state.CommReady);
}

void WireTest::command_data() {
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("entryName"); // a box to fill first, or empty
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("targetName");
    QTest::addColumn<QString>("shown");

    // The reply's first two data bytes are 01F4, which is 500 in decimal, the text expected in the
    // box.
    QTest::newRow("query") << "comDoOnce"
                           << ""
                           << "" << hex("0103000000 02C40B") << hex("010304 01F4 0000 BA3D")
                           << "txtValue_0"
                           << "500";
    // 2710 is 10000 in decimal and is expected as "1.0000", so this row also covers the scaling to
    // four decimals.
    QTest::newRow("parameter read row 0")
        << "cmdREADS_0"
        << ""
        << "" << hex("0103000400 01C5CB") << hex("010302 2710 A278") << "txtsetValue_0"
        << "1.0000";
    // The typed 700 must leave as 02BC, and the reply repeats the request byte for byte.
    QTest::newRow("parameter write row 1")
        << "cmdSet_1"
        << "txtsetValue_1"
        << "700" << hex("01060A05 02BC 9AC2") << hex("01060A0502BC9AC2") << "txtsetValue_1"
        << "700";
    QTest::newRow("address read") << "cmdReadAdd"
                                  << ""
                                  << "" << hex("FA2502000001 99FE") << withCrc(hex("FA2501 07"))
                                  << "txtStationID"
                                  << "7";
    // The new number is typed into txtSetID_1 but the result is expected in txtSetID_0, so the row
    // passes only if the reply's 09 reaches the other box.
    QTest::newRow("address change")
        << "cmdChangeID"
        << "txtSetID_1"
        << "9" << hex("01060B000009 4BE8") << withCrc(hex("01060109")) << "txtSetID_0"
        << "9";
}

void WireTest::command() {
    // Each QFETCH must use the same type and name as its addColumn in command_data; a mismatch
    // aborts the test at run time.
    QFETCH(QString, buttonName);
    QFETCH(QString, entryName);
    QFETCH(QString, entry);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QString, targetName);
    QFETCH(QString, shown);

    if (!entryName.isEmpty()) box(entryName)->setText(entry);
    QPushButton* b = button(buttonName);
    QVERIFY(b);
    QTest::mouseClick(b, Qt::LeftButton);

    // Both sides are compared as spaced hex so that a failure prints readable bytes.
    QCOMPARE(sensor->readCount(request.size(), 2000).toHex(' '), request.toHex(' '));
    // The window shows what went out at the end of the frame.
    QTRY_COMPARE_WITH_TIMEOUT(window->widgets().txtCommand->text(),
                              QString::fromLatin1(request.toHex(' ').toUpper() + ' '), 2000);
    // As a sensor's answer comes on a line at 19200, never sooner: an answer to a write that
    // came back within its own wire time could only be the adapter's echo.
    QVERIFY(sensor->writePaced(reply, 19200));
    // The received text has a space before each byte, while the sent text above has one after
    // each, hence the leading space here and the trailing one there.
    QTRY_COMPARE_WITH_TIMEOUT(received(), " " + QString::fromLatin1(reply.toHex(' ').toUpper()),
                              2000);
    // Checked without waiting: once the whole reply is on display, its value must already be in
    // the box.
    QCOMPARE(box(targetName)->text(), shown);
    QCOMPARE(window->form().ui.lamp->front(), Lamp::Connected);
    QVERIFY(boxes.messages.isEmpty());
}

void WireTest::pollingSendsEveryTick() {
    window->widgets().txtTimerSet->setText("50");
    QTest::mouseClick(button("cmdOneM"), Qt::LeftButton);
    const QByteArray request = hex("010300000002C40B");
    // Runs in lockstep: take one request, answer it, wait for the value. The reply carries the
    // tick as its low byte, so tick 3 sends 00 03 00 00 and must show "3"; a changing number
    // proves that each reply was used, not a stale one.
    for (int tick = 1; tick <= 5; ++tick) {
        QCOMPARE(sensor->readCount(8, 2000).toHex(' '), request.toHex(' '));
        const QByteArray reply = withCrc(hex("010304") + QByteArray(1, char(0)) +
                                         QByteArray(1, char(tick)) + hex("0000"));
        QVERIFY(sensor->write(reply));
        QTRY_COMPARE_WITH_TIMEOUT(box("txtValue_0")->text(), QString::number(tick), 2000);
    }
    QTest::mouseClick(button("cmdStopOnce"), Qt::LeftButton);
    QVERIFY(!window->timer2().isActive());
    sensor->readAvailable(10); // a tick may have fired between the last reply and the stop
    // With the leftover request drained above, anything that arrives now would mean that polling
    // went on after the stop.
    QCOMPARE(sensor->readAvailable(200), QByteArray());
}

void WireTest::peerGoneTakesClosedPortPath() {
    sensor->closeMaster();
    // The waiting macro keeps the event loop running, which lets the port notice the loss. The
    // click must come after this, or it could still find the port open.
    QTRY_COMPARE_WITH_TIMEOUT(serial->portOpen(), std::optional<bool>(false), 2000);
    QTest::mouseClick(button("comDoOnce"), Qt::LeftButton);
    // The message says first why: the device went away (no other program has it).
    QCOMPARE(boxes.texts(),
             QStringList{sensor->slavePath() + QStringLiteral(" 已断开（转换器被拔出？）")});
    // The failed click must also turn the lamp and clear the ready flag that startup had set.
    QCOMPARE(window->form().ui.lamp->front(), Lamp::NotConnected);
    QVERIFY(!window->form().state.CommReady);
}

// The moc file is included at the end because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_MAIN(WireTest)
#include "test_wire.moc"
