#include "simserver.h"

#include "linespeed.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct FaultName {
    SimFault fault;
    const char* name;
};

constexpr FaultName FaultNames[] = {
    {SimFault::BadCrc, "bad-crc"},
    {SimFault::NoReply, "no-reply"},
    {SimFault::Split, "split"},
    {SimFault::Garbage, "garbage"},
    {SimFault::Trailing, "trailing"},
    {SimFault::Silent, "silent"},
    {SimFault::Close, "close"},
    {SimFault::Exception, "exception"},
    {SimFault::KeepAddress, "keep-address"},
    {SimFault::Nested, "nested"},
    {SimFault::SplitCrc, "split-crc"},
    {SimFault::StrayPause, "stray-pause"},
};

// What a noisy line might put ahead of a reply.
const QByteArray GarbageBytes = QByteArray::fromHex("FF00A5");
constexpr char TrailingByte = 0x00;

bool isReadReply(const QByteArray& reply) {
    const uint8_t function = uint8_t(reply.size() > 1 ? reply.at(1) : 0);
    return reply.size() >= 5 && (function == 0x03 || function == 0x04);
}

// The whole reply as the payload of a longer read reply whose own CRC is good: a frame
// that must be judged by its own length, never searched for the one inside it.
QByteArray nestedFrame(const QByteArray& reply) {
    QByteArray body;
    body.append(reply.at(0));
    body.append(reply.at(1));
    body.append(char(reply.size() + 1));
    body.append(reply);
    body.append(char(0x00));
    return VirtualSensor::withCrc(body);
}

constexpr qint64 NsPerMs = 1000000;
constexpr int WriteRetryMs = 5;
constexpr int ReadRetryMs = 100;
constexpr int CloseWaitMs = 1000;
constexpr int CloseCheckMs = 2;

QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

bool makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

void setCloseOnExec(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

} // namespace

std::optional<SimFault> simFaultFromName(const QString& name) {
    for (const FaultName& entry : FaultNames)
        if (name == QLatin1String(entry.name)) return entry.fault;
    return std::nullopt;
}

QString simFaultName(SimFault fault) {
    for (const FaultName& entry : FaultNames)
        if (entry.fault == fault) return QLatin1String(entry.name);
    return {};
}

QStringList simFaultNames() {
    QStringList names;
    for (const FaultName& entry : FaultNames)
        names << QLatin1String(entry.name);
    return names;
}

SimServer::SimServer(const SimConfig& config, QObject* parent)
    : QObject(parent), config_(config), faults_(config.faults), latencyMs_(config.latencyMs),
      baud_(config.baud) {
    QList<SimSensor> sensors = config.sensors;
    if (sensors.isEmpty()) sensors.append(SimSensor{config.address, -1, 0});
    for (int i = 0; i < sensors.size(); ++i)
        members_.push_back(std::make_unique<Member>(sensors.at(i), config.seed + uint32_t(i)));
    if (config.gas)
        for (const auto& member : members_)
            member->sensor.setGasModel(*config.gas);
    noteSensorState();
    txTimer_ = new QTimer(this);
    txTimer_->setSingleShot(true);
    txTimer_->setTimerType(Qt::PreciseTimer);
    connect(txTimer_, &QTimer::timeout, this, &SimServer::pump);
}

SimServer::~SimServer() {
    stop();
}

bool SimServer::start(QString* error) {
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        stop();
        return false;
    };
    if (isRunning()) return true;
    if (openpty(&masterFd_, &slaveFd_, nullptr, nullptr, nullptr) != 0) {
        masterFd_ = slaveFd_ = -1;
        return fail(errnoText("openpty"));
    }
    setCloseOnExec(masterFd_);
    setCloseOnExec(slaveFd_);
    char name[PATH_MAX] = {};
    if (ttyname_r(slaveFd_, name, sizeof name) != 0) return fail(errnoText("ttyname"));
    slavePath_ = QString::fromLocal8Bit(name);
    // Our own descriptor on the slave side stays open for the whole run, so that a
    // master closing and reopening the device never hangs the line up.
    if (!makeRaw(slaveFd_) || !makeRaw(masterFd_)) return fail(errnoText("tcsetattr"));
    parityVisible_ = ptyKeepsParity(slaveFd_);
    if (fcntl(masterFd_, F_SETFL, fcntl(masterFd_, F_GETFL) | O_NONBLOCK) != 0)
        return fail(errnoText("fcntl"));

    if (!config_.linkPath.isEmpty()) {
        const QString link = QFileInfo(config_.linkPath).absoluteFilePath();
        const QFileInfo existing(link);
        if (existing.isSymLink()) {
            // Left behind by a run that did not end cleanly.
            QFile::remove(link);
        } else if (existing.exists()) {
            return fail(QStringLiteral("%1 exists and is not a symbolic link").arg(link));
        }
        if (::symlink(name, QFile::encodeName(link).constData()) != 0)
            return fail(errnoText("symlink"));
        linkPath_ = link;
    }

    notifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SimServer::readMaster);
    clock_.start();
    lineFreeAtNs_ = 0;
    closing_ = false;
    if (faultOn(SimFault::Close) && config_.closeAfterReplies <= 0)
        QMetaObject::invokeMethod(this, &SimServer::closeLine, Qt::QueuedConnection);
    return true;
}

void SimServer::stop() {
    delete notifier_;
    notifier_ = nullptr;
    txTimer_->stop();
    queue_.clear();
    if (masterFd_ >= 0) ::close(masterFd_);
    if (slaveFd_ >= 0) ::close(slaveFd_);
    masterFd_ = slaveFd_ = -1;
    if (!linkPath_.isEmpty()) {
        const QFileInfo link(linkPath_);
        if (link.isSymLink() && link.symLinkTarget() == slavePath_) QFile::remove(linkPath_);
        linkPath_.clear();
    }
}

void SimServer::closeLine() {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &SimServer::closeLine, Qt::QueuedConnection);
        return;
    }
    if (!isRunning()) return;
    stop();
    emit lineClosed();
}

void SimServer::setFault(SimFault fault, bool on) {
    const uint32_t bit = static_cast<uint32_t>(fault);
    if (!on) {
        faults_ &= ~bit;
        return;
    }
    if (fault == SimFault::Close) {
        repliesSinceCloseArmed_ = 0;
        if (config_.closeAfterReplies <= 0)
            QMetaObject::invokeMethod(this, &SimServer::closeLine, Qt::QueuedConnection);
    }
    faults_ |= bit;
}

bool SimServer::faultOn(SimFault fault) const {
    return (faults_ & static_cast<uint32_t>(fault)) != 0;
}

bool SimServer::setSensorFault(uint8_t address, SimFault fault, bool on) {
    const uint32_t bit = static_cast<uint32_t>(fault);
    for (const auto& member : members_) {
        if (member->setup.address != address) continue;
        if (on)
            member->faults |= bit;
        else
            member->faults &= ~bit;
        return true;
    }
    return false;
}

int SimServer::baudOf(const Member& member) const {
    return member.setup.baud >= 0 ? member.setup.baud : int(baud_);
}

void SimServer::readMaster() {
    QByteArray received;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(masterFd_, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // EIO: no one holds the slave side open. Our own descriptor should prevent
        // that; if it happens anyway, look again later instead of spinning.
        notifier_->setEnabled(false);
        QTimer::singleShot(ReadRetryMs, this, [this] {
            if (notifier_) notifier_->setEnabled(true);
        });
        break;
    }
    if (received.isEmpty()) return;
    for (const QByteArray& request : framer_.takeRequests(received)) {
        ++requestsSeen_;
        emit requestSeen(request);
        if (!isRunning()) return; // a receiver pulled the plug
        if (closing_ || faultOn(SimFault::Silent)) continue;
        if (faultOn(SimFault::Close) && repliesSinceCloseArmed_ >= config_.closeAfterReplies) {
            // The plug goes with the next request rather than right after the last
            // reply: the kernel would drop that reply unread along with the line,
            // where a real adapter would have delivered it.
            closing_ = true;
            closeOnceTaken(clock_.nsecsElapsed() + CloseWaitMs * NsPerMs);
            continue;
        }
        // Read on every request: the master may change the speed between two of them.
        const int speed = ptyLineSpeed(slaveFd_);
        lineBaud_ = speed > 0 ? speed : 0;
        const PtyFraming framing = ptyLineFraming(slaveFd_);
        // Where the kernel drops parity on a pseudo-terminal, only the stop bits can tell.
        const bool framingMatches =
            framing.stopBits == config_.stopBits &&
            (framing.parity == config_.parity || (!parityVisible_ && framing.parity == 'N'));
        for (const auto& member : members_)
            answer(*member, request, speed, framingMatches);
        // Every sensor's answer queued first: answers back to back on an unpaced line go out
        // in one write, as they would follow each other on a wire with no gap between them.
        pump();
        noteSensorState();
    }
}

void SimServer::noteSensorState() {
    const VirtualSensor& first = members_.front()->sensor;
    sensorAddress_ = first.address();
    sensorParameters_[0] = first.scaleFactor();
    sensorParameters_[1] = first.offset();
    sensorParameters_[2] = first.alarmValue();
}

void SimServer::setGas(double ppm) {
    // The response starts when the server's thread applies it, a moment after the call.
    QMetaObject::invokeMethod(this, [this, ppm] {
        for (const auto& member : members_)
            member->sensor.setGas(ppm);
    });
}

int SimServer::sensorParameter(int row) const {
    return row >= 0 && row < 3 ? sensorParameters_[row].load() : -1;
}

void SimServer::answer(Member& member, const QByteArray& request, int lineBaud,
                       bool framingMatches) {
    const int baud = baudOf(member);
    // At another rate or framing the request reaches this sensor as noise (parity errors, a
    // stop bit where a data bit was): it neither acts nor answers.
    if (config_.baudGate && baud > 0 && (lineBaud != baud || !framingMatches)) return;
    const uint32_t faults = faults_ | member.faults;
    const int latency = member.setup.latencyMs >= 0 ? member.setup.latencyMs : latencyMs_.load();
    const auto has = [faults](SimFault f) { return (faults & static_cast<uint32_t>(f)) != 0; };
    if (has(SimFault::Silent)) return;
    if (has(SimFault::Exception)) {
        // Refused before it is carried out, as a busy or failing sensor would.
        if (member.sensor.addressedToMe(request) && !has(SimFault::NoReply))
            queueReply(VirtualSensor::exception(request, config_.exceptionCode), faults, baud,
                       latency);
        return;
    }
    const uint8_t addressBefore = member.sensor.address();
    const auto reply = member.sensor.handle(request);
    // The acknowledgement goes out as usual; only the address stays as it was.
    if (has(SimFault::KeepAddress)) member.sensor.setAddress(addressBefore);
    if (reply && !has(SimFault::NoReply)) queueReply(*reply, faults, baud, latency);
}

void SimServer::queueReply(const QByteArray& reply, uint32_t faults, int baud, int latencyMs) {
    const auto faultOn = [faults](SimFault f) { return (faults & static_cast<uint32_t>(f)) != 0; };
    QByteArray bytes = reply;
    if (faultOn(SimFault::BadCrc) && bytes.size() >= 2) {
        bytes[bytes.size() - 2] = static_cast<char>(bytes[bytes.size() - 2] ^ 0x55);
        bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0xAA);
    }
    if (faultOn(SimFault::Nested) && isReadReply(bytes)) bytes = nestedFrame(bytes);
    if (faultOn(SimFault::Garbage)) bytes.prepend(GarbageBytes);
    if (faultOn(SimFault::Trailing)) bytes.append(TrailingByte);

    Segment whole;
    whole.readyAtNs = clock_.nsecsElapsed() + qint64(latencyMs) * NsPerMs;
    whole.endsReply = true;
    whole.reply = reply;
    const int bitsPerByte = 1 + 8 + (config_.parity == 'N' ? 0 : 1) + config_.stopBits;
    whole.byteNs = baud > 0 ? qint64(bitsPerByte) * 1000000000 / baud : 0;
    const qint64 gapNs = qint64(config_.splitGapMs) * NsPerMs;
    if (faultOn(SimFault::StrayPause)) {
        Segment stray = whole;
        stray.endsReply = false;
        stray.reply.clear();
        stray.bytes = GarbageBytes;
        queue_.append(stray);
        whole.gapNs = gapNs;
    }
    if (faultOn(SimFault::SplitCrc) && bytes.size() > 2) {
        Segment first = whole;
        first.endsReply = false;
        first.reply.clear();
        first.bytes = bytes.left(bytes.size() - 2);
        whole.bytes = bytes.right(2);
        whole.gapNs = gapNs;
        queue_.append(first);
    } else if (faultOn(SimFault::Split) && bytes.size() >= 2) {
        Segment first = whole;
        first.endsReply = false;
        first.reply.clear();
        first.bytes = bytes.left(bytes.size() / 2);
        whole.bytes = bytes.mid(bytes.size() / 2);
        whole.gapNs = gapNs;
        queue_.append(first);
    } else {
        whole.bytes = bytes;
    }
    queue_.append(whole);
}

void SimServer::scheduleAt(qint64 ns) {
    const qint64 wait = ns - clock_.nsecsElapsed();
    txTimer_->start(wait <= 0 ? 0 : int((wait + NsPerMs - 1) / NsPerMs));
}

void SimServer::pump() {
    while (isRunning() && !queue_.isEmpty()) {
        const qint64 now = clock_.nsecsElapsed();
        Segment& segment = queue_.first();
        const qint64 perByte = segment.byteNs;
        if (!segment.started) {
            const qint64 start = std::max(segment.readyAtNs, lineFreeAtNs_ + segment.gapNs);
            if (now < start) {
                scheduleAt(start);
                return;
            }
            segment.started = true;
            segment.startNs = start;
        }
        if (perByte == 0 && segment.written == 0 && writeBackToBack(now)) continue;
        const int size = static_cast<int>(segment.bytes.size());
        // A byte reaches the far end only once its stop bit has gone out.
        const int due =
            perByte > 0 ? int(std::min<qint64>(size, (now - segment.startNs) / perByte)) : size;
        while (segment.written < due) {
            const ssize_t n = ::write(masterFd_, segment.bytes.constData() + segment.written,
                                      std::size_t(due - segment.written));
            if (n > 0) {
                segment.written += int(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The slave's input queue is full (no one reading): try again shortly.
                scheduleAt(now + WriteRetryMs * NsPerMs);
                return;
            } else {
                closeLine();
                return;
            }
        }
        if (segment.written < size) {
            scheduleAt(segment.startNs + qint64(segment.written + 1) * perByte);
            return;
        }
        lineFreeAtNs_ = perByte > 0 ? segment.startNs + qint64(size) * perByte : now;
        const Segment done = queue_.takeFirst();
        if (done.endsReply) finishReply(done.reply);
    }
}

bool SimServer::writeBackToBack(qint64 now) {
    // The unpaced segments ready now, from the head of the queue, with no gap between them.
    int count = 1;
    QByteArray bytes = queue_.first().bytes;
    while (count < queue_.size()) {
        const Segment& next = queue_.at(count);
        if (next.byteNs != 0 || next.gapNs != 0 || next.readyAtNs > now) break;
        bytes += next.bytes;
        ++count;
    }
    if (count == 1) return false;
    ssize_t n;
    do {
        n = ::write(masterFd_, bytes.constData(), std::size_t(bytes.size()));
    } while (n < 0 && errno == EINTR);
    if (n != bytes.size()) {
        // Not all at once: the bytes that went out stay counted, the rest go one by one.
        qint64 left = n > 0 ? n : 0;
        for (int i = 0; i < count && left > 0; ++i) {
            Segment& segment = queue_[i];
            segment.started = true;
            segment.startNs = now;
            const int taken = int(std::min<qint64>(left, segment.bytes.size()));
            segment.written = taken;
            left -= taken;
        }
        return false;
    }
    lineFreeAtNs_ = now;
    for (int i = 0; i < count; ++i) {
        const Segment done = queue_.takeFirst();
        if (done.endsReply) finishReply(done.reply);
    }
    return true;
}

void SimServer::finishReply(const QByteArray& reply) {
    ++repliesSent_;
    emit replySent(reply);
    if (faultOn(SimFault::Close)) ++repliesSinceCloseArmed_;
}

void SimServer::closeOnceTaken(qint64 deadlineNs) {
    int waiting = 0;
    if (isRunning() && ::ioctl(slaveFd_, FIONREAD, &waiting) == 0 && waiting > 0 &&
        clock_.nsecsElapsed() < deadlineNs) {
        QTimer::singleShot(CloseCheckMs, this, [this, deadlineNs] { closeOnceTaken(deadlineNs); });
        return;
    }
    closeLine();
}
