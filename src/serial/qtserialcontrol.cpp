#include "qtserialcontrol.h"

#include "usblatency.h"

#include "openfailure.h"
#include "seriallog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <termios.h>

namespace {
// How often an open port's descriptor is checked for a hang-up that QSerialPort
// did not report (some Qt versions read the hung-up tty's end of file silently).
constexpr int HealthCheckMs = 1000;

bool readCounters(int fd, LineErrorCounts& out) {
    serial_icounter_struct icount{};
    if (fd < 0 || ::ioctl(fd, TIOCGICOUNT, &icount) != 0) return false;
    out.frame = icount.frame;
    out.overrun = icount.overrun;
    out.parity = icount.parity;
    out.brk = icount.brk;
    out.bufferOverrun = icount.buf_overrun;
    return true;
}

} // namespace

QList<int16_t> lineErrorEvents(const LineErrorCounts& before, const LineErrorCounts& after) {
    QList<int16_t> events;
    if (after.brk != before.brk) events << LineErrorCode::Break;
    if (after.frame != before.frame) events << LineErrorCode::Frame;
    if (after.overrun != before.overrun || after.bufferOverrun != before.bufferOverrun)
        events << LineErrorCode::Overrun;
    if (after.parity != before.parity) events << LineErrorCode::RxParity;
    return events;
}

QtSerialControl::QtSerialControl(std::shared_ptr<PortMap> map, QObject* parent)
    : ReceiveCore(std::move(map), parent) {
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialControl::takeFromPort);
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialControl::onError);
    health_.setInterval(HealthCheckMs);
    connect(&health_, &QTimer::timeout, this, [this] {
        if (isOpen() && deviceGone()) loseDevice(QStringLiteral("the line hung up"));
    });
}

QtSerialControl::~QtSerialControl() = default;

bool QtSerialControl::setSettings(const QString& settings) {
    const auto parsed = parseLineSettings(settings);
    if (!parsed) return false;
    const qint32 rate = parsed->baud;
    if (isOpen() && !port_.setBaudRate(rate)) {
        qCDebug(lcSerial).noquote() << QStringLiteral("%1: the line refuses %2 baud: %3")
                                           .arg(named(device_))
                                           .arg(rate)
                                           .arg(port_.errorString());
        port_.setBaudRate(rate_); // keep the line at the rate in effect
        return false;
    }
    if (isOpen() && parsed->framing != framing_ && !applyFraming(parsed->framing)) {
        refuseFraming(parsed->framing);
        port_.setBaudRate(rate_);
        applyFraming(framing_);
        return false;
    }
    settings_ = lineSettings(rate, parsed->framing);
    rate_ = rate;
    framing_ = parsed->framing;
    return true;
}

bool QtSerialControl::setRs485(const Rs485Settings& settings) {
    if (isOpen() && settings == rs485_) return true; // put on the device at its open
    const Rs485Settings before = rs485_;
    rs485_ = settings;
    if (!isOpen()) return true;
    if (applyDirection()) return true;
    rs485_ = before;
    applyDirection();
    return false;
}

std::optional<LineFraming> deviceFraming(int fd) {
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0 || (tio.c_cflag & CSIZE) != CS8) return std::nullopt;
    LineFraming f;
    f.parity = !(tio.c_cflag & PARENB)  ? Parity::None
               : (tio.c_cflag & PARODD) ? Parity::Odd
                                        : Parity::Even;
    f.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return f;
}

bool QtSerialControl::applyFraming(const LineFraming& framing) {
    const QSerialPort::Parity parity = framing.parity == Parity::Even  ? QSerialPort::EvenParity
                                       : framing.parity == Parity::Odd ? QSerialPort::OddParity
                                                                       : QSerialPort::NoParity;
    const bool set =
        port_.setParity(parity) &&
        port_.setStopBits(framing.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_.clearError();
    // Read back from the device: a driver may take the flags without error and drop them (a
    // pseudo-terminal clears the parity bit), and a line believed at 8E1 that runs 8N1 would
    // send every request in the wrong framing.
    return set && deviceFraming(int(port_.handle())) == framing;
}

void QtSerialControl::refuseFraming(const LineFraming& framing) {
    const auto now = deviceFraming(int(port_.handle()));
    const QString device = deviceAsked_;
    problem_ = QCoreApplication::translate("OpenFailure", "%1 不能设为 %2: 该设备不支持此帧格式")
                   .arg(device, framing.key());
    qCDebug(lcSerial).noquote()
        << QStringLiteral("%1: the device does not keep %2 (it reads back as %3); a "
                          "pseudo-terminal carries no parity: use 8N1 or 8N2 on it, and a "
                          "serial adapter for 8E1 and 8O1")
               .arg(named(device), framing.key(),
                    now ? now->key() : QStringLiteral("something else"));
}

bool QtSerialControl::applyDirection() {
    QString why;
    bool unsupported = false;
    Rs485Settings inEffect;
    if (applyRs485(int(port_.handle()), rs485_, &inEffect, &why, &unsupported)) {
        rs485InEffect_ = inEffect;
        if (inEffect.enabled())
            qCDebug(lcSerial).noquote() << QStringLiteral("%1: RS-485 direction control %2")
                                               .arg(named(port_.portName()), inEffect.text());
        return true;
    }
    const QString device = deviceAsked_;
    if (unsupported) {
        problem_ = QCoreApplication::translate(
                       "OpenFailure",
                       "%1 不支持 RS-485 方向控制: USB 转换器自行切换方向, 请把方向设为 off")
                       .arg(device);
        qCDebug(lcSerial).noquote()
            << QStringLiteral("%1: cannot set RS-485 direction control %2: the device's "
                              "driver has no RS-485 mode (%3). A USB adapter or a "
                              "pseudo-terminal switches direction by itself: use rs485 off; on "
                              "a board's UART, enable its RS-485 mode in the device tree")
                   .arg(named(device), rs485_.text(), why);
    } else {
        problem_ = QCoreApplication::translate("OpenFailure", "%1 的 RS-485 方向控制设置失败: %2")
                       .arg(device, why);
        qCDebug(lcSerial).noquote()
            << QStringLiteral("%1: cannot set RS-485 direction control %2: %3")
                   .arg(named(device), rs485_.text(), why);
    }
    return false;
}

bool QtSerialControl::setPortOpen(bool open) {
    if (!open) {
        closePort();
        return true;
    }
    if (isOpen()) return false;
    closePort(); // a device lost but not yet closed
    busy_ = false;

    const PortMap::Entry entry = resolveTarget();
    if (entry.path.isEmpty()) {
        problem_ = QCoreApplication::translate("OpenFailure", "%1 没有对应的串口设备").arg(target_);
        qCDebug(lcSerial).noquote()
            << QStringLiteral("%1: no serial device maps to it; the host reports fewer devices, "
                              "and %2 has no line \"%1=/dev/...\"")
                   .arg(target_, PortMap::portsFileName());
        return false;
    }
    // A port name says where it leads and why; a path given is its own name.
    const auto via = [this, &entry](const QString& reached) {
        if (!targetIsPortName()) return reached;
        return QStringLiteral("%1 → %2 (%3)")
            .arg(target_, reached, QLatin1String(PortMap::sourceName(entry.source)));
    };
    const QString device = QFileInfo(entry.path).canonicalFilePath();
    if (device.isEmpty() || looksLikeUrl(entry.path)) {
        const OpenFailure failure = diagnoseOpenFailure(entry.path, QString());
        problem_ = failure.operator_;
        qCDebug(lcSerial).noquote()
            << QStringLiteral("%1: cannot open: %2").arg(via(entry.path), failure.english);
        return false;
    }
    if (targetIsPortName() || device != entry.path)
        qCDebug(lcSerial).noquote()
            << via(device == entry.path ? device : entry.path + QStringLiteral(" = ") + device);

    port_.setPortName(device);
    deviceAsked_ = device;
    if (!port_.open(QIODevice::ReadWrite)) {
        // Qt reports a lock held by another program, an EBUSY and a denied open alike, and
        // a plain file as an ioctl error: what the path names tells them apart.
        const OpenFailure failure = diagnoseOpenFailure(device, port_.errorString());
        problem_ = failure.operator_;
        busy_ = failure.kind == OpenFailure::Kind::Busy;
        const QString why = failure.english;
        qCDebug(lcSerial).noquote()
            << QStringLiteral("%1: cannot open: %2").arg(named(device), why);
        port_.clearError();
        return false;
    }
    if (!applyDirection()) {
        // Nothing was sent, and the device's mode is as it was: closed again, so no request
        // goes out without the direction control it needs.
        port_.close();
        port_.clearError();
        return false;
    }
    if (!applyLine()) {
        if (deviceFraming(int(port_.handle())) != framing_)
            refuseFraming(framing_);
        else
            qCDebug(lcSerial).noquote() << QStringLiteral("%1: cannot set %2: %3")
                                               .arg(named(device), settings_, port_.errorString());
        port_.close();
        port_.clearError();
        return false;
    }
    ++openCount_;
    problem_.clear();
    busy_ = false;
    device_ = device;
    beginLine();
    countersKnown_ = readCounters(port_.handle(), counters_);
    health_.start();
    qCDebug(lcSerial).noquote() << QStringLiteral("%1: open at %2%3")
                                       .arg(named(device), settings_,
                                            countersKnown_
                                                ? QString()
                                                : QStringLiteral(", no line error counters"));
    if (const auto latency = readUsbLatency(device, sysfsRoot_)) {
        // A USB adapter holds received bytes back for up to its latency timer.
        if (latency->worthLowering())
            qCDebug(lcSerial).noquote()
                << QStringLiteral("%1: USB adapter latency timer %2 ms (%3): replies may "
                                  "arrive up to %2 ms later; 1 ms is possible, as root: echo 1 "
                                  "> %3")
                       .arg(named(device))
                       .arg(latency->ms)
                       .arg(latency->attribute);
        else
            qCDebug(lcSerial).noquote() << QStringLiteral("%1: USB adapter latency timer %2 ms")
                                               .arg(named(device))
                                               .arg(latency->ms);
    }
    emit openChanged(true);
    return true;
}

bool QtSerialControl::applyLine() {
    return port_.setBaudRate(rate_) && port_.setDataBits(QSerialPort::Data8) &&
           port_.setFlowControl(QSerialPort::NoFlowControl) && applyFraming(framing_);
}

void QtSerialControl::closePort() {
    // A lost device was announced as closed when it went.
    const bool announce = port_.isOpen() && !lost_;
    if (port_.isOpen()) port_.close();
    port_.clearError();
    lost_ = false;
    countersKnown_ = false;
    rs485InEffect_ = Rs485Settings{};
    device_.clear();
    clearReceived();
    if (announce) emit openChanged(false);
}

std::optional<bool> QtSerialControl::portOpen() const {
    return isOpen();
}

QString QtSerialControl::devicePath() const {
    return isOpen() ? device_ : QString();
}

void QtSerialControl::dropPending() {
    // Qt's buffer and the kernel's queue. Qt's buffer is empty but for bytes read inside a
    // call (they go to the receive core at once), so mostly only the kernel's queue needs
    // dropping, once a poll tick. QSerialPort::clear would also free its buffer, which its next
    // read would allocate again (32 KiB), on every tick.
    if (port_.bytesAvailable() > 0) {
        port_.clear(QSerialPort::Input);
    } else if (::tcflush(port_.handle(), TCIFLUSH) != 0) {
        qCDebug(lcSerial).noquote()
            << QStringLiteral("%1: cannot drop the input: %2")
                   .arg(named(device_), QString::fromLocal8Bit(std::strerror(errno)));
    }
}

bool QtSerialControl::write(const QByteArray& bytes) {
    if (!isOpen()) return false;
    // Stamped just before the bytes go to the driver: a thread preempted around the call
    // then makes a reply time look longer, never shorter than the line allowed.
    const WireTime now = WireTime::now();
    // A request is a few bytes and the driver takes them at once: handed over directly, they
    // cost one system call, where QSerialPort's queue would first switch its write notifier
    // on and off again. What the driver does not take now (a full output buffer) and
    // anything behind bytes still queued goes through QSerialPort's queue, in order.
    qsizetype done = 0;
    if (port_.bytesToWrite() == 0) {
        const ssize_t n = ::write(port_.handle(), bytes.constData(), size_t(bytes.size()));
        if (n > 0) done = n;
    }
    if (done < bytes.size()) {
        const qsizetype rest = bytes.size() - done;
        if (port_.write(bytes.constData() + done, rest) != rest) return false;
        port_.flush(); // hands what the line takes now to the driver, without waiting
    }
    wrote(now);
    return true;
}

void QtSerialControl::takeFromPort() {
    const qint64 waiting = port_.bytesAvailable();
    if (waiting <= 0) return;
    // QSerialPort has just read the bytes from the driver: as near to the wire as the
    // window thread gets. Read in a buffer of that size: readAll() would size its result in
    // 16 KiB steps (it cannot know a serial line's length) for a reply of a few bytes.
    const WireTime now = WireTime::now();
    const QByteArray bytes = port_.read(waiting);
    readLineErrors();
    received(bytes, now);
}

void QtSerialControl::fetchPending() {
    // Bytes the driver holds but the event loop has not read yet (the thread was busy).
    int queued = 0;
    if (::ioctl(port_.handle(), FIONREAD, &queued) == 0 && queued > 0) {
        port_.waitForReadyRead(0);
        port_.clearError();
    }
    // Asked from inside QSerialPort's own readyRead (the Line asks as an answer settles),
    // the bytes come in without a second readyRead: take them here, or nothing would raise
    // the receive event for a reply they complete.
    takeFromPort();
}

QString QtSerialControl::lineDescription() const {
    if (!isOpen()) return QString();
    // A port name says where it leads; a path given is shown as given, with the device a
    // link reaches.
    const QString head = targetIsPortName() || target_ != device_
                             ? target_ + QStringLiteral(" → ") + device_
                             : device_;
    QString out = head + QStringLiteral(" · ") + settingsLabel(settings_);
    if (rs485InEffect_.enabled()) out += QStringLiteral(" · RS-485 ") + rs485InEffect_.text();
    return out;
}

void QtSerialControl::readLineErrors() {
    LineErrorCounts now;
    if (!countersKnown_ || !readCounters(port_.handle(), now)) return;
    for (const int16_t code : lineErrorEvents(counters_, now))
        raiseLineError(code);
    counters_ = now;
}

void QtSerialControl::onError(QSerialPort::SerialPortError error) {
    if (!port_.isOpen() || lost_) return;
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::UnknownError:
        break;
    default:
        return; // a refused setting; the call that made it reports it
    }
    // A hung-up tty (adapter unplugged, pseudo-terminal master closed) reads as
    // end of file, which QSerialPort reports as a read error with whatever errno
    // was left over, again and again.
    if (deviceGone()) {
        loseDevice(QStringLiteral("the line hung up"));
        return;
    }
    // Not gone: a wake-up with nothing left to read, because drop()
    // dropped the bytes between the event loop's poll and QSerialPort's read.
    // The read then gives 0 bytes (VMIN 0) or EAGAIN, which QSerialPort reports
    // as a read or resource error; after a resource error it may stop watching
    // the port, so make it watch again.
    qCDebug(lcSerial).noquote()
        << QStringLiteral("%1: passing error: %2").arg(named(device_), port_.errorString());
    resumeReading();
}

bool QtSerialControl::deviceGone() const {
    pollfd p{port_.handle(), POLLIN | POLLOUT, 0};
    if (p.fd < 0) return true;
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0) return errno != EINTR;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void QtSerialControl::loseDevice(const QString& why) {
    lost_ = true;
    problem_ =
        QCoreApplication::translate("OpenFailure", "%1 已断开（转换器被拔出？）").arg(device_);
    health_.stop();
    qCDebug(lcSerial).noquote()
        << QStringLiteral("%1: the device went away: %2").arg(named(device_), why);
    // Closed from the event loop: closing here, inside QSerialPort's own
    // notification, would delete the notifier that is calling us.
    const quint64 generation = openCount_;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (lost_ && generation == openCount_) closePort();
        },
        Qt::QueuedConnection);
    raiseLost();
    emit openChanged(false);
}

void QtSerialControl::resumeReading() {
    // QSerialPort turns its read notifier back on whenever a read reaches the
    // device; a peek past the buffered bytes does that without taking any.
    port_.peek(port_.bytesAvailable() + 1);
}
