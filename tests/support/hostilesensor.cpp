/*
 * Plays a Modbus sensor on the master side of a pty and disturbs its answers in one chosen way.
 * HostileSensor belongs to the test and starts a HostileWire in a thread of its own. There the
 * requests read are recorded, passed to the virtual sensor unless the kind is silent, and the
 * replies become timed segments that pump() writes out; noise goes straight to the line. While it
 * serves, the two threads share the list of exchanges, guarded by the wire's mutex. open() and
 * shutdown() have to run in the wire's thread, so the test posts them there and waits.
 */
#include "hostilesensor.h"

#include "virtualsensor.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <random>
#include <unistd.h>

QString hostilityName(Hostility kind) {
    switch (kind) {
    case Hostility::None:
        return QStringLiteral("none");
    case Hostility::LateOnce:
        return QStringLiteral("late-once");
    case Hostility::LateAlways:
        return QStringLiteral("late-always");
    case Hostility::StrayAhead:
        return QStringLiteral("stray-ahead");
    case Hostility::HeaderAhead:
        return QStringLiteral("header-ahead");
    case Hostility::Noise:
        return QStringLiteral("noise");
    case Hostility::NoiseSilent:
        return QStringLiteral("noise-silent");
    case Hostility::SecondAnswer:
        return QStringLiteral("second-answer");
    case Hostility::Paced:
        return QStringLiteral("paced");
    case Hostility::EchoWithoutCrc:
        return QStringLiteral("echo-without-crc");
    case Hostility::FromAddressZero:
        return QStringLiteral("from-address-0");
    }
    // Reached only by a value outside the enum: the switch has no default, so a compiler can warn
    // when a new enumerator is left out.
    return QString();
}

// The sensor's side of the line, living in the sensor's thread: it reads the requests off the
// pty's master side, makes the answers and writes them out on time.
class HostileWire : public QObject {
public:
    // The wire borrows fd and never closes it: it has to stay open until shutdown() has run.
    HostileWire(int fd, Hostility kind, int param, uint32_t seed)
        : fd_(fd), kind_(kind), param_(param), sensor_(1, seed), second_(1, seed + 1), rng_(seed) {}

    void open();
    void shutdown();

    // Guards exchanges. Entries are never removed, so an index into the list stays good as a
    // segment's answerOf.
    mutable QMutex mutex;
    QList<HostileExchange> exchanges;

private:
    struct Segment {
        QByteArray bytes;
        qint64 dueNs = 0;  // not before this time
        qint64 byteNs = 0; // one byte per this long; 0: all at once
        int answerOf = -1; // the request it answers; -1: stray bytes
        // When a paced segment's first byte went out; -1 while none has.
        qint64 startNs = -1;
        int done = 0;
    };

    qint64 now() const { return clock_.nsecsElapsed(); }
    static qint64 ms(int n) { return qint64(n) * 1000000; }
    void readMaster();
    void answer(const QByteArray& request, int index);
    void queue(const Segment& segment);
    void pump();
    void noiseTick();
    void writeOut(const QByteArray& bytes);
    QByteArray randomBytes(int count);
    static QByteArray stamped(QByteArray reply, const QByteArray& request, int value);

    int fd_;
    Hostility kind_;
    int param_;
    VirtualSensor sensor_;
    VirtualSensor second_; // the other sensor at the same address
    std::mt19937 rng_;
    QElapsedTimer clock_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* sendTimer_ = nullptr;
    QTimer* noiseTimer_ = nullptr;
    QList<Segment> queue_;
    int answered_ = 0;
};

// Runs in the wire's thread, because the notifier and timers are its children and must be created
// where it lives.
void HostileWire::open() {
    clock_.start();
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readMaster(); });
    sendTimer_ = new QTimer(this);
    sendTimer_->setSingleShot(true);
    sendTimer_->setTimerType(Qt::PreciseTimer);
    connect(sendTimer_, &QTimer::timeout, this, [this] { pump(); });
    if (kind_ == Hostility::Noise || kind_ == Hostility::NoiseSilent) {
        noiseTimer_ = new QTimer(this);
        noiseTimer_->setSingleShot(true);
        noiseTimer_->setTimerType(Qt::PreciseTimer);
        connect(noiseTimer_, &QTimer::timeout, this, [this] { noiseTick(); });
        noiseTick();
    }
}

// Notifier and timers go in their own thread: neither may be stopped from another.
void HostileWire::shutdown() {
    delete notifier_;
    delete sendTimer_;
    delete noiseTimer_;
    notifier_ = nullptr;
    sendTimer_ = nullptr;
    noiseTimer_ = nullptr;
    queue_.clear();
}

// Reads until nothing more comes, then looks for requests. The descriptor must be non-blocking, or
// the read after the last byte would hold up the whole thread, timers included.
void HostileWire::readMaster() {
    char buf[512];
    QByteArray got;
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (got.isEmpty()) return;
    for (const QByteArray& request : sensor_.takeRequests(got)) {
        int index = 0;
        {
            // The lock ends with this block: answer() may write at once, and writeOut() takes the
            // same non-recursive mutex.
            QMutexLocker lock(&mutex);
            index = int(exchanges.size());
            exchanges.append(HostileExchange{request, {}, {}});
        }
        answer(request, index);
    }
}

// Puts value, high byte first, into the first register of a measurement reply and renews the CRC.
// 1001 is 0x03E9, so bytes 3 and 4 become 03 E9.
QByteArray HostileWire::stamped(QByteArray reply, const QByteArray& request, int value) {
    const uint8_t function = uint8_t(request.at(1));
    const bool measurementRead =
        (function == VirtualSensor::FnReadHolding || function == VirtualSensor::FnReadInput) &&
        request.at(2) == 0 && request.at(3) == 0;
    // Seven bytes are address, function, byte count, one register and CRC. An exception reply
    // carries another function code than its request and passes unchanged.
    if (!measurementRead || reply.size() < 7 || reply.at(1) != request.at(1)) return reply;
    reply[3] = char(value >> 8);
    reply[4] = char(value & 0xFF);
    return VirtualSensor::withCrc(reply.left(reply.size() - 2));
}

void HostileWire::answer(const QByteArray& request, int index) {
    // The request is already recorded by now, so a test still sees it, with no answers.
    if (kind_ == Hostility::NoiseSilent) return;
    std::optional<QByteArray> made = sensor_.handle(request);
    if (!made) return;
    QByteArray reply = stamped(*made, request, 1000 + index + 1);
    const qint64 at = now();
    // Counts replies, not requests: a request the sensor leaves unanswered does not use up the one
    // late reply of LateOnce.
    const bool first = answered_++ == 0;
    switch (kind_) {
    case Hostility::LateOnce:
        queue({reply, at + (first ? ms(param_) : 0), 0, index});
        return;
    case Hostility::LateAlways:
        queue({reply, at + ms(param_), 0, index});
        return;
    case Hostility::StrayAhead:
        // Both are due at the same time, so the order of these two calls puts the stray bytes
        // first. With answerOf -1 they show up in written but not in answers.
        queue({randomBytes(param_), at, 0, -1});
        queue({reply, at, 0, index});
        return;
    case Hostility::HeaderAhead:
        queue({QByteArray(1, request.at(0)) + QByteArray::fromHex("0340"), at, 0, -1});
        queue({reply, at + ms(param_), 0, index});
        return;
    case Hostility::SecondAnswer: {
        // Two sensors on a 9600 baud line: each answer comes as the line carries it, the
        // second param ms after the first one's last byte; with 0, both at once, back to back
        // (as colliding sensors reach an unpaced line).
        const qint64 byteNs = param_ > 0 ? 10 * 1000000000LL / 9600 : 0;
        queue({reply, at, byteNs, index});
        // With param 5 and a first reply of 7 bytes, the second is due 7 * 1041666 ns + 5 ms,
        // about 12.3 ms, after the request was read.
        if (std::optional<QByteArray> other = second_.handle(request))
            queue({stamped(*other, request, 5000 + index + 1),
                   at + reply.size() * byteNs + ms(param_), byteNs, index});
        return;
    }
    case Hostility::Paced:
        // 10 bits a character: start, 8 data bits, stop.
        queue({reply, at, param_ > 0 ? 10 * 1000000000LL / param_ : 0, index});
        return;
    case Hostility::EchoWithoutCrc:
        // Only an accepted write is echoed unchanged; an exception reply keeps its CRC.
        if (uint8_t(request.at(1)) == VirtualSensor::FnWriteSingle && reply == request)
            reply.chop(2);
        queue({reply, at, 0, index});
        return;
    case Hostility::FromAddressZero:
        // The CRC covers the address, so it is made anew; otherwise a master would drop the frame
        // for its CRC and not for its address.
        reply[0] = 0;
        queue({VirtualSensor::withCrc(reply.left(reply.size() - 2)), at, 0, index});
        return;
    case Hostility::None:
    case Hostility::Noise:
    case Hostility::NoiseSilent:
        queue({reply, at, 0, index});
        return;
    }
}

void HostileWire::queue(const Segment& segment) {
    // In time order; segments due together keep the order they were queued in.
    qsizetype i = queue_.size();
    // A segment already begun is not overtaken. With LateOnce and param 500, a request at 0 ms is
    // due at 500; one at 100 ms is due at once and goes in ahead of it.
    while (i > 0 && queue_.at(i - 1).dueNs > segment.dueNs && queue_.at(i - 1).startNs < 0)
        --i;
    queue_.insert(i, segment);
    pump();
}

// Writes whatever is due and sets the one timer for what comes next. It is called after each
// insertion and by the timer; starting the timer again replaces the earlier wait.
void HostileWire::pump() {
    while (!queue_.isEmpty()) {
        Segment& s = queue_.first();
        const qint64 t = now();
        if (t < s.dueNs) break;
        if (s.byteNs <= 0) {
            s.done = int(s.bytes.size());
            writeOut(s.bytes);
        } else {
            if (s.startNs < 0) s.startNs = t;
            // The first byte goes at once, then one per byteNs. Bytes missed by a late timer go
            // together: with byteNs 1041666 and 2100000 ns gone, 1 + 2 = 3 are due.
            const int due = int(qMin<qint64>(s.bytes.size(), 1 + (t - s.startNs) / s.byteNs));
            if (due > s.done) writeOut(s.bytes.mid(s.done, due - s.done));
            s.done = due;
            if (s.done < s.bytes.size()) {
                const qint64 next = s.startNs + s.done * s.byteNs;
                // Rounded up to whole milliseconds; rounded down, the timer would fire before the
                // byte is due and spin at 0 ms.
                sendTimer_->start(int(qMax<qint64>(0, (next - now() + 999999) / 1000000)));
                return;
            }
        }
        // Listed only after the last byte was handed to writeOut(), so a paced answer still under
        // way is not in answers yet.
        if (s.answerOf >= 0) {
            QMutexLocker lock(&mutex);
            if (s.answerOf < exchanges.size()) exchanges[s.answerOf].answers.append(s.bytes);
        }
        queue_.removeFirst();
    }
    if (!queue_.isEmpty())
        sendTimer_->start(int(qMax<qint64>(0, (queue_.first().dueNs - now() + 999999) / 1000000)));
}

// Bypasses the queue, so noise can fall between the bytes of a paced reply. qMax keeps the range
// valid when param is 0.
void HostileWire::noiseTick() {
    writeOut(randomBytes(std::uniform_int_distribution<int>(1, qMax(1, param_))(rng_)));
    noiseTimer_->start(std::uniform_int_distribution<int>(1, 10)(rng_));
}

QByteArray HostileWire::randomBytes(int count) {
    QByteArray bytes;
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < count; ++i)
        bytes.append(char(byte(rng_)));
    return bytes;
}

void HostileWire::writeOut(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // the pty's buffer is full: nobody reads the line, what is left is lost
    }
    QMutexLocker lock(&mutex);
    // Bytes count for the newest request, even when they answer an older one; noise before the
    // first request is not recorded.
    if (!exchanges.isEmpty()) exchanges.last().written += bytes.left(done);
}

HostileSensor::HostileSensor(Hostility kind, int param, uint32_t seed)
    : kind_(kind), param_(param), seed_(seed) {}

// The order matters: shutdown() needs the thread's event loop still running, and the wire may be
// deleted from here only once the thread has ended.
HostileSensor::~HostileSensor() {
    if (!wire_) return;
    QMetaObject::invokeMethod(
        wire_.get(), [w = wire_.get()] { w->shutdown(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    wire_.reset();
}

// Works once per object. The thread must run before the blocking call, which would otherwise wait
// forever; on return the notifier is already listening.
bool HostileSensor::start() {
    if (!pty_.isValid() || wire_) return false;
    wire_ = std::make_unique<HostileWire>(pty_.masterFd(), kind_, param_, seed_);
    wire_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        wire_.get(), [w = wire_.get()] { w->open(); }, Qt::BlockingQueuedConnection);
    return true;
}

QString HostileSensor::devicePath() const {
    return pty_.slavePath();
}

// Returns a copy taken under the lock, so the caller may go through it while the wire adds more.
QList<HostileExchange> HostileSensor::exchanges() const {
    if (!wire_) return {};
    QMutexLocker lock(&wire_->mutex);
    return wire_->exchanges;
}

int HostileSensor::requestsSeen() const {
    if (!wire_) return 0;
    QMutexLocker lock(&wire_->mutex);
    return int(wire_->exchanges.size());
}
