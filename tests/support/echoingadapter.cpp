/*
 * Plays an adapter with echo on the master end of a pseudo-terminal. EchoingAdapter owns the
 * thread and an EchoingWire living in it; the wire's notifier calls readMaster, which collects the
 * bytes, has answer ask the sensor, and writes first the echo and then the reply. The sensor
 * itself is touched only in that thread. Other threads read the counters and copies the wire keeps
 * under its mutex.
 */
#include "echoingadapter.h"

#include "virtualsensor.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <unistd.h>

QString busBehindName(BusBehind bus) {
    switch (bus) {
    case BusBehind::Nothing:
        return QStringLiteral("no sensor");
    case BusBehind::Sensor:
        return QStringLiteral("sensor");
    case BusBehind::RefusingSensor:
        return QStringLiteral("refusing sensor");
    }
    // Reached only for a value outside the enumeration; the switch has no default, so compilers
    // can warn about a new enumerator left out.
    return QString();
}

// The adapter's far side, living in its own thread: it returns what the master wrote, then
// lets the sensor behind it answer.
class EchoingWire : public QObject {
public:
    EchoingWire(int fd, BusBehind bus, int lateMs) : fd_(fd), bus_(bus), lateMs_(lateMs) {}

    void open() {
        // A socket notifier works in the thread that creates it, so open must run in the wire's
        // thread and not in the constructor.
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readMaster(); });
    }
    // The notifier goes in its own thread.
    void shutdown() {
        delete notifier_;
        notifier_ = nullptr;
    }

    mutable QMutex mutex;
    qint64 echoed = 0;
    QList<QByteArray> answers;
    // Copies of the sensor's state for other threads, refreshed after each reply. They start at
    // the defaults and stay there when no sensor is behind the adapter.
    int address = 1;
    int parameters[3] = {VirtualSensor::DefaultScale, VirtualSensor::DefaultOffset,
                         VirtualSensor::DefaultAlarm};

private:
    void readMaster() {
        char buf[512];
        QByteArray got;
        // Reads until nothing is left. This needs a non-blocking descriptor: on a blocking one the
        // read after the last byte would hold up the whole thread.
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
        {
            // The lock ends with this block because answer takes the same mutex, which is not
            // recursive; holding it across that call would deadlock.
            QMutexLocker lock(&mutex);
            echoed += got.size();
        }
        // The adapter hears itself: the bytes are back before the bus has anything to say.
        const QByteArray answered = answer(got);
        if (lateMs_ <= 0) {
            writeOut(got);
            writeOut(answered);
            return;
        }
        // With lateMs 16 the echo goes out 16 ms after the request and the answer at 32 ms. The
        // second timer starts only once the echo is written, which keeps the two in order. The
        // counters and answers() are already up to date before either is sent.
        QTimer::singleShot(lateMs_, this, [this, got, answered] {
            writeOut(got);
            QTimer::singleShot(lateMs_, this, [this, answered] { writeOut(answered); });
        });
    }

    // The sensor's answers to the requests these bytes complete, one after the other.
    QByteArray answer(const QByteArray& got) {
        QByteArray out;
        if (bus_ == BusBehind::Nothing) return out;
        for (const QByteArray& request : sensor_.takeRequests(got)) {
            std::optional<QByteArray> reply;
            // Byte 1 of a Modbus RTU request is the function code, after the address. A refused
            // write never reaches handle, so the sensor's parameters stay as they were.
            const bool write = uint8_t(request.at(1)) == VirtualSensor::FnWriteSingle;
            if (bus_ == BusBehind::RefusingSensor && write && sensor_.addressedToMe(request))
                reply = VirtualSensor::exception(request, VirtualSensor::IllegalDataValue);
            else
                reply = sensor_.handle(request);
            if (!reply) continue;
            out += *reply;
            QMutexLocker lock(&mutex);
            answers << *reply;
            address = sensor_.address();
            parameters[0] = sensor_.scaleFactor();
            parameters[1] = sensor_.offset();
            parameters[2] = sensor_.alarmValue();
        }
        return out;
    }

    void writeOut(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return; // nobody reads the slave side: what is left is lost, as on a wire
        }
    }

    int fd_;
    BusBehind bus_;
    int lateMs_;
    VirtualSensor sensor_{1, 1};
    QSocketNotifier* notifier_ = nullptr;
};

EchoingAdapter::EchoingAdapter(BusBehind bus, int lateMs) : bus_(bus), lateMs_(lateMs) {}

EchoingAdapter::~EchoingAdapter() {
    if (!wire_) return;
    // The order matters: the notifier is deleted in its own thread while the event loop still
    // runs, then the loop is stopped and waited for, and only then is the wire destroyed. The
    // blocking call would deadlock if made from the wire's own thread.
    QMetaObject::invokeMethod(
        wire_.get(), [w = wire_.get()] { w->shutdown(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    wire_.reset();
}

bool EchoingAdapter::start() {
    if (!pty_.isValid() || wire_) return false;
    wire_ = std::make_unique<EchoingWire>(pty_.masterFd(), bus_, lateMs_);
    wire_->moveToThread(&thread_);
    thread_.start();
    // Waits for open to finish, so the notifier is in place when start returns. The thread must be
    // running by then, or this call would never come back.
    QMetaObject::invokeMethod(
        wire_.get(), [w = wire_.get()] { w->open(); }, Qt::BlockingQueuedConnection);
    return true;
}

QString EchoingAdapter::devicePath() const {
    return pty_.slavePath();
}

qint64 EchoingAdapter::echoedBytes() const {
    if (!wire_) return 0;
    QMutexLocker lock(&wire_->mutex);
    return wire_->echoed;
}

QList<QByteArray> EchoingAdapter::answers() const {
    if (!wire_) return {};
    QMutexLocker lock(&wire_->mutex);
    return wire_->answers;
}

int EchoingAdapter::sensorAddress() const {
    if (!wire_) return 1;
    QMutexLocker lock(&wire_->mutex);
    return wire_->address;
}

int EchoingAdapter::sensorParameter(int row) const {
    // A row outside 0 to 2, or a call before start, gives -1.
    if (!wire_ || row < 0 || row > 2) return -1;
    QMutexLocker lock(&wire_->mutex);
    return wire_->parameters[row];
}
