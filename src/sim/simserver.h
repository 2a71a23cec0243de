#pragma once
// The virtual sensors on a pseudo-terminal: the slave side is the serial device a
// master opens, the master side is served here without ever blocking. One sensor by
// default; several share the line as on an RS-485 bus, each with its own address, baud
// rate and drift. The line can be made to behave like a real one (baud pacing, reply
// latency, sensors deaf to a master at another baud) and to misbehave on demand (see
// SimFault), on the whole line or on one sensor.
#include "virtualsensor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

enum class SimFault : uint32_t {
    BadCrc = 1u << 0,      // reply with both CRC bytes corrupted, data intact
    NoReply = 1u << 1,     // requests take effect but their replies are lost
    Split = 1u << 2,       // reply in two writes with a gap in between
    Garbage = 1u << 3,     // a few noise bytes ahead of the reply
    Trailing = 1u << 4,    // one extra byte after the reply
    Silent = 1u << 5,      // the sensor ignores the line: nothing processed, nothing sent
    Close = 1u << 6,       // after a number of replies the next request pulls the plug
                           // (unplugged adapter); that request is not answered
    Exception = 1u << 7,   // every request is refused with SimConfig::exceptionCode
    KeepAddress = 1u << 8, // an address change is acknowledged but not carried out (a sensor
                           // whose address is fixed, or whose write does not take)
    Nested = 1u << 9,      // a read reply wrapped whole in a longer frame with a good CRC of its
                           // own: addr fn (N+1) [reply] 00 CRC
    SplitCrc = 1u << 10,   // the reply's two CRC bytes go out splitGapMs after the rest
    StrayPause = 1u << 11, // FF 00 A5, a pause of splitGapMs, then the reply
};

// "bad-crc", "no-reply", "split", "garbage", "trailing", "silent", "close", "exception",
// "keep-address", "nested", "split-crc", "stray-pause".
std::optional<SimFault> simFaultFromName(const QString& name);
QString simFaultName(SimFault fault);
QStringList simFaultNames();

// One sensor of a bus.
struct SimSensor {
    uint8_t address = 1;
    int baud = -1;       // -1: SimConfig::baud (and SimServer::setBaud)
    uint32_t faults = 0; // SimFault bits of this sensor alone, on top of the line's
    // From the end of a request to this sensor's first reply byte; -1: the line's latency.
    // Replies still go out in the order of the sensors, each not before its own latency: a
    // second sensor at one address with a longer latency answers as a frame of its own after
    // the first.
    int latencyMs = -1;
};

struct SimConfig {
    QString linkPath;    // symlink made to point at the slave side; empty: none
    uint8_t address = 1; // bus address of the sensor, when `sensors` is empty
    uint32_t seed = 1;   // drift and noise of the readings (sensor i of a bus: seed + i)
    int baud = 9600;     // bytes leave at the framing's bits each at this rate; 0: all at once
    // The framing: 8 data bits, parity 'N', 'E' or 'O', 1 or 2 stop bits (11 bits a byte for
    // 8E1, 8O1 and 8N2). With baudGate a sensor answers only in its own framing too.
    char parity = 'N';
    int stopBits = 1;
    QList<SimSensor> sensors; // several sensors on the line; empty: one at `address`
    // A sensor answers only while the speed the master set on the line equals its baud, as
    // a real one hears nothing but noise at another rate. A sensor at baud 0 hears every rate.
    bool baudGate = false;
    int latencyMs = 0;            // from the end of a request to the first reply byte
    int splitGapMs = 30;          // pause inside a split reply (split, split-crc, stray-pause)
    int closeAfterReplies = 1;    // with Close on: replies still answered before the line goes;
                                  // 0: it goes as soon as the fault is switched on
    uint32_t faults = 0;          // SimFault bits
    uint8_t exceptionCode = 0x04; // with Exception on: the code every request gets back
    // Every sensor on the line reads this gas instead of the room's drift; none: the drift.
    std::optional<GasModel> gas;
};

class SimServer : public QObject {
    Q_OBJECT
public:
    explicit SimServer(const SimConfig& config = {}, QObject* parent = nullptr);
    ~SimServer() override;

    // Opens the pseudo-terminal and starts serving. The server may be moved to
    // another thread afterwards; its notifier and timers move with it.
    bool start(QString* error = nullptr);
    // Closes both sides and removes the link. Call from the server's thread.
    void stop();
    bool isRunning() const { return masterFd_ >= 0; }

    QString slavePath() const { return slavePath_; }
    QString linkPath() const { return linkPath_; }
    // The path a master should open: the link when there is one.
    QString devicePath() const { return linkPath_.isEmpty() ? slavePath_ : linkPath_; }

    // Safe from any thread.
    void setFault(SimFault fault, bool on);
    bool faultOn(SimFault fault) const;
    // The fault on the sensor configured at this address only; false: no such sensor.
    bool setSensorFault(uint8_t address, SimFault fault, bool on);
    int sensorCount() const { return int(members_.size()); }
    // Another gas at every sensor from now on (with SimConfig::gas; ignored without). Safe
    // from any thread: it takes effect in the server's thread.
    void setGas(double ppm);
    void setLatencyMs(int ms) { latencyMs_ = ms; }
    void setBaud(int baud) { baud_ = baud; }
    int requestsSeen() const { return requestsSeen_; }
    int repliesSent() const { return repliesSent_; }
    int sensorAddress() const { return sensorAddress_; } // the first sensor's, as it is now
    // The first sensor's calibration parameters as it holds them now (the raw register values
    // of rows 0..2: scale factor, zero offset, alarm value); -1 for another row.
    int sensorParameter(int row) const;
    // The speed the master last set on the line (read on every request); 0 before any.
    int lineBaud() const { return lineBaud_; }

public slots:
    // Pulls the plug now: both sides closed, the link removed. Safe from any thread.
    void closeLine();

signals:
    // Every well-framed request on the line, whatever its address.
    void requestSeen(const QByteArray& request);
    // After the last byte of a reply has been written to the line.
    void replySent(const QByteArray& reply);
    void lineClosed();

private:
    struct Segment {
        QByteArray bytes;
        qint64 readyAtNs = 0; // not before this time
        qint64 gapNs = 0;     // not before the previous segment ended plus this
        qint64 byteNs = 0;    // one byte's time at the sending sensor's baud; 0: at once
        bool endsReply = false;
        QByteArray reply; // the reply as the sensor made it, for replySent
        bool started = false;
        qint64 startNs = 0;
        int written = 0;
    };

    struct Member {
        SimSensor setup;
        VirtualSensor sensor;
        std::atomic<uint32_t> faults;
        Member(const SimSensor& s, uint32_t seed)
            : setup(s), sensor(s.address, seed), faults(s.faults) {}
    };

    void readMaster();
    void answer(Member& member, const QByteArray& request, int lineBaud, bool framingMatches);
    int baudOf(const Member& member) const;
    void queueReply(const QByteArray& reply, uint32_t faults, int baud, int latencyMs);
    void pump();
    // Writes the unpaced segments ready at the head of the queue in one write; false when
    // there is only one, or not all of them went out.
    bool writeBackToBack(qint64 now);
    void scheduleAt(qint64 ns);
    void finishReply(const QByteArray& reply);
    // What the getters for other threads read: the first sensor as it is now.
    void noteSensorState();
    void closeOnceTaken(qint64 deadlineNs);

    SimConfig config_;
    VirtualSensor framer_; // frames the line's bytes into requests; answers none
    std::vector<std::unique_ptr<Member>> members_;
    int masterFd_ = -1;
    int slaveFd_ = -1;
    QString slavePath_;
    QString linkPath_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* txTimer_ = nullptr;
    QElapsedTimer clock_;
    QList<Segment> queue_;
    qint64 lineFreeAtNs_ = 0;
    bool closing_ = false; // the plug is being pulled: nothing more is answered

    std::atomic<uint32_t> faults_;
    std::atomic<int> latencyMs_;
    std::atomic<int> baud_;
    std::atomic<int> requestsSeen_{0};
    std::atomic<int> repliesSent_{0};
    std::atomic<int> repliesSinceCloseArmed_{0};
    std::atomic<int> sensorAddress_;
    std::atomic<int> sensorParameters_[3];
    std::atomic<int> lineBaud_{0};
    bool parityVisible_ = true; // the pseudo-terminal keeps the parity bit the master sets
};
