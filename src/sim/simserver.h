#pragma once
// The virtual sensor on a pseudo-terminal: the slave side is the serial device a
// master opens, the master side is served here without ever blocking. The line can
// be made to behave like a real one (baud pacing, reply latency) and to misbehave on
// demand (see SimFault).
#include "virtualsensor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <optional>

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
};

// "bad-crc", "no-reply", "split", "garbage", "trailing", "silent", "close", "exception",
// "keep-address".
std::optional<SimFault> simFaultFromName(const QString& name);
QString simFaultName(SimFault fault);
QStringList simFaultNames();

struct SimConfig {
    QString linkPath;             // symlink made to point at the slave side; empty: none
    uint8_t address = 1;          // bus address of the sensor
    uint32_t seed = 1;            // drift and noise of the readings
    int baud = 9600;              // bytes leave at 10 bits each at this rate; 0: all at once
    int latencyMs = 0;            // from the end of a request to the first reply byte
    int splitGapMs = 30;          // pause inside a split reply
    int closeAfterReplies = 1;    // with Close on: replies still answered before the line goes;
                                  // 0: it goes as soon as the fault is switched on
    uint32_t faults = 0;          // SimFault bits
    uint8_t exceptionCode = 0x04; // with Exception on: the code every request gets back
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
    void setLatencyMs(int ms) { latencyMs_ = ms; }
    void setBaud(int baud) { baud_ = baud; }
    int requestsSeen() const { return requestsSeen_; }
    int repliesSent() const { return repliesSent_; }
    int sensorAddress() const { return sensorAddress_; }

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
        bool endsReply = false;
        QByteArray reply; // the reply as the sensor made it, for replySent
        bool started = false;
        qint64 startNs = 0;
        int written = 0;
    };

    void readMaster();
    void queueReply(const QByteArray& reply);
    void pump();
    void scheduleAt(qint64 ns);
    qint64 byteNs() const;
    void finishReply(const QByteArray& reply);
    void closeOnceTaken(qint64 deadlineNs);

    SimConfig config_;
    VirtualSensor sensor_;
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
};
