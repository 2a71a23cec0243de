// The device address of every request the operator's window sends: 1 to 247 only. Each entry
// against each command that sends to it (单次, 循环, 读出, 设置, 执行): the request goes out to
// that address, or a message naming the device address and its range and nothing on the line.
// Above all nothing ever goes to address 0, the broadcast every sensor on the bus acts on.
#include "address.h"
#include "fakecontrols.h"
#include "numericentry.h"
#include "parameters.h"
#include "polling.h"
#include "query.h"

#include <QtTest>

namespace {

enum class Command { Once, Poll, Read, Set, Change };

const char* commandName(Command c) {
    switch (c) {
    case Command::Once:
        return "单次";
    case Command::Poll:
        return "循环";
    case Command::Read:
        return "读出";
    case Command::Set:
        return "设置";
    case Command::Change:
        return "执行";
    }
    return "";
}

// Presses the command with `entry` in the box it sends to: 设备地址 for all but 执行, whose
// present address box names the sensor it renames. A poll sends with its first tick.
void press(FakeForm& f, Command c, const QString& entry) {
    switch (c) {
    case Command::Once:
        f.txtStationID.setText(entry);
        comDoOnce_Click(f.form);
        break;
    case Command::Poll:
        f.txtStationID.setText(entry);
        f.Timer2.setEnabled(false);
        f.form.state.CommReady = true; // the port was opened
        cmdOneM_Click(f.form);
        if (f.Timer2.isEnabled()) Timer2_Timer(f.form);
        break;
    case Command::Read:
        f.txtStationID.setText(entry);
        cmdREADS_Click(f.form, 1);
        break;
    case Command::Set:
        f.txtStationID.setText(entry);
        cmdSet_Click(f.form, 1);
        break;
    case Command::Change:
        f.txtSetID[0].setText(entry);
        f.txtSetID[1].setText(QStringLiteral("2"));
        cmdChangeID_Click(f.form);
        break;
    }
}

} // namespace

class TestDeviceAddress : public QObject {
    Q_OBJECT
private slots:
    void entries_data();
    void entries();
};

void TestDeviceAddress::entries_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("address"); // the address byte sent; -1: refused

    struct Entry {
        const char* text;
        int sent; // -1: refused
    };
    const Entry entries[] = {{"0", -1},   {"1", 1},       {"247", 247}, {"248", -1},
                             {"300", -1}, {"-1", -1},     {"abc", -1},  {"", -1},
                             {"2.9", 2},  {"247.5", 247}, {"0.5", -1},  {"256", -1}};
    for (Command c : {Command::Once, Command::Poll, Command::Read, Command::Set, Command::Change})
        for (const Entry& e : entries)
            QTest::addRow("%s %s", commandName(c), e.text)
                << int(c) << QString::fromUtf8(e.text) << e.sent;
}

void TestDeviceAddress::entries() {
    QFETCH(int, command);
    QFETCH(QString, entry);
    QFETCH(int, address);

    FakeForm f;
    f.afterEarlierRequest();
    f.serial.written.clear();
    press(f, Command(command), entry);

    for (const QByteArray& frame : f.serial.written)
        QVERIFY2(!frame.isEmpty() && frame.at(0) != 0, "a request to the broadcast address");
    if (address < 0) {
        QCOMPARE(f.serial.written.size(), 0);
        QCOMPARE(f.msgBox.messages.size(), 1);
        const QString text = f.msgBox.messages.first().text;
        QVERIFY2(text.contains(QStringLiteral("设备地址")), qPrintable(text));
        // A number names the range it has to lie in; a text that is no number is named so.
        if (IsNumericText(entry))
            QVERIFY2(text.contains(QStringLiteral("1-247")) ||
                         (Command(command) == Command::Change && text.contains("1-35")),
                     qPrintable(text));
        else
            QVERIFY2(text.contains(QStringLiteral("格式有误")), qPrintable(text));
        QCOMPARE(f.txtCommand.text(), QStringLiteral("previous")); // nothing new shown as sent
    } else {
        QVERIFY2(f.msgBox.messages.isEmpty(), qPrintable(f.msgBox.texts().join('|')));
        QCOMPARE(f.serial.written.size(), 1);
        QCOMPARE(int(uint8_t(f.serial.written.first().at(0))), address);
    }
}

QTEST_GUILESS_MAIN(TestDeviceAddress)
#include "test_deviceaddress.moc"
