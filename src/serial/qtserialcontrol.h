#pragma once
// The transport on a local port (QSerialPort), for Linux serial devices and
// pseudo-terminals alike.
//
// - The target is a device path, or a port name (COMn) that PortMap turns into one when the
//   port opens; symbolic links (/dev/serial/by-id/...) are followed, so a device is
//   locked under one name whatever name reaches it.
// - Opening takes the device read-write at the Settings rate and framing (8N1, 8E1, 8O1,
//   8N2), no flow control, and puts the direction control on it (setRs485). It fails on a
//   missing mapping, a missing device, no permission, a device another program holds, or
//   direction control the device's driver does not have (then the device is closed again,
//   nothing sent, nothing half-set).
// - The receive rules (take, drop, the buffer bound, the stamps, the events) are the ones
//   every back end shares (receivecore.h); this class moves the bytes QSerialPort reads into
//   it at once.
// - A device that goes away while open (adapter unplugged, the other side of a
//   pseudo-terminal closed) gives lost(); from that moment the port reads as
//   closed. The kernel hangs such a tty up; QSerialPort's read errors and a slow
//   check of the descriptor both look for that. Line errors (break, framing, overrun, parity) are
//   read from the driver's error counters where it keeps them (real UARTs and most USB adapters;
//   not pseudo-terminals), and reported as lineError().
#include "portmap.h"
#include "receivecore.h"

#include <QList>
#include <QSerialPort>
#include <QTimer>
#include <memory>

// The driver's line error counters (TIOCGICOUNT).
struct LineErrorCounts {
    int frame = 0;
    int overrun = 0; // hardware overrun
    int parity = 0;
    int brk = 0;
    int bufferOverrun = 0; // the kernel's receive buffer was full
};

// The line errors (LineErrorCode) to report for the counters that grew from before to after,
// in the order Break, Frame, Overrun, RxParity; at most one of each.
QList<int16_t> lineErrorEvents(const LineErrorCounts& before, const LineErrorCounts& after);

// The framing an open device has (termios flags), where it is one of ours.
std::optional<LineFraming> deviceFraming(int fd);

class QtSerialControl : public ReceiveCore {
    Q_OBJECT
public:
    explicit QtSerialControl(std::shared_ptr<PortMap> map = nullptr, QObject* parent = nullptr);
    ~QtSerialControl() override;

    bool setSettings(const QString& settings) override;
    bool setPortOpen(bool open) override;
    std::optional<bool> portOpen() const override;
    bool write(const QByteArray& bytes) override;
    // Why the last open failed, or the device went away, in the operator's words.
    QString lineProblem() const override { return problem_; }
    bool lineBusy() const override { return busy_; }
    QString lineDescription() const override;

    // The device opened (symbolic links followed); empty while closed.
    QString devicePath() const override;
    // Where sysfs is, for the USB adapter's latency timer read at each open ("/sys").
    void setSysfsRoot(const QString& root) { sysfsRoot_ = root; }
    QString sysfsRoot() const { return sysfsRoot_; }
    QString settings() const override { return settings_; }
    bool setRs485(const Rs485Settings& settings) override;
    Rs485Settings rs485() const override { return rs485InEffect_; }

protected:
    bool lineOpen() const override { return isOpen(); }
    void fetchPending() override;
    void dropPending() override;
    void collect() override { takeFromPort(); }

private:
    bool isOpen() const { return port_.isOpen() && !lost_; }
    bool applyLine();
    // The framing on the open port, read back from the device.
    bool applyFraming(const LineFraming& framing);
    // Why the device did not keep a framing, in problem_ and the diagnostics.
    void refuseFraming(const LineFraming& framing);
    // The wanted direction control on the open port; false (and problem_ said) when refused.
    bool applyDirection();
    // Bytes QSerialPort read from the driver go to the receive core at once, after the line's
    // error counts.
    void takeFromPort();
    void onError(QSerialPort::SerialPortError error);
    void readLineErrors();
    bool deviceGone() const;
    void loseDevice(const QString& why);
    void resumeReading();
    void closePort();

    QSerialPort port_;
    QTimer health_;
    QString settings_ = QStringLiteral("9600,N,8,1");
    qint32 rate_ = 9600;
    LineFraming framing_;
    Rs485Settings rs485_;
    Rs485Settings rs485InEffect_;
    // Set when the device went away; the close follows from the event loop,
    // outside QSerialPort's own notification.
    bool lost_ = false;
    quint64 openCount_ = 0;
    QString device_;
    QString deviceAsked_; // the device of the last open, for what its refusals say
    QString sysfsRoot_ = QStringLiteral("/sys");
    QString problem_;
    bool busy_ = false;

    bool countersKnown_ = false;
    LineErrorCounts counters_;
};
