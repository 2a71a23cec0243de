#pragma once
// Polls the sensors of one line, each at its own period, one request on the line at a time.
//
// - The sensor due first goes next; a poll ends with its reply or one timeout, so a silent
//   sensor delays the others of its line by at most one timeout per its own cycle.
// - Three failed polls in a row mark a sensor offline; it is then tried at a slower pace,
//   twice its period after the third failure, doubling up to 60 s, until it answers.
// - A line that cannot be opened or goes away (adapter pulled, device server down) marks its
//   sensors offline and is reopened after 1 s, doubling up to 60 s (by the line's keeper,
//   line/linekeeper.h, through LinePort).
// - Lines have a poller each and share nothing, so nothing here can delay another line.
#include "gatewayconfig.h"
#include "sensorreading.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>

class LinePort;
struct Transaction;

class LinePoller : public QObject {
    Q_OBJECT
public:
    static constexpr int OfflineAfterFailures = 3;
    static constexpr qint64 MaxBackoffMs = 60000;

    struct SensorState {
        SensorConfig config;
        qint64 dueMs = 0; // on the poller's steady clock
        int failures = 0; // in a row
        enum class Availability { Unknown, Online, Offline } availability = Availability::Unknown;
        bool polledOnce = false;
    };

    explicit LinePoller(const LineConfig& config, QObject* parent = nullptr);
    ~LinePoller() override;

    // Opens the line and polls until stop().
    void start();
    // Polls every sensor once; onceDone() follows.
    void startOnce();
    void stop();

    const LineConfig& config() const { return config_; }
    // A new list of sensors on the same line (a new configuration): those that stay keep their
    // state and their place in the rhythm, new ones are polled at once, removed ones no more.
    // A poll of a removed sensor already on the wire ends unseen.
    void setSensors(const QList<SensorConfig>& sensors);
    // The line it polls on, for the Modbus TCP server's requests to share its queue.
    LinePort* port() const { return port_; }
    bool lineOpen() const;
    const QList<SensorState>& sensors() const { return sensors_; }

    // Back-off of a sensor after this many failures in a row, for its period.
    static qint64 sensorBackoffMs(int failures, int periodMs);
    // The wait before the line is opened again after this many failed opens in a row (the
    // line's keeper waits so: LinePort::FirstReopenMs, doubling up to LinePort::MaxReopenMs).
    static qint64 reopenBackoffMs(int failedOpens);

signals:
    // Every poll, answered or not.
    void polled(const SensorReading& reading);
    // A reply that came after its poll had timed out (the poll went out as no reply): its
    // verdict and reply time, never its values. It is no reading, and no poll of its own.
    void lateReply(const SensorReading& reading);
    void availabilityChanged(const QString& sensorId, bool online, const QString& why);
    // Once per change of the line's state, not at every failed attempt to open it again.
    void lineOpenChanged(const QString& line, bool open, const QString& why);
    void onceDone();

private:
    void onOpenChanged(bool open);
    void onCompleted(quint64 ticket, const Transaction& t);
    void pump();
    // Hands a finished poll on: polled(), then what it changes for the sensor (failures: in
    // a row, with this one).
    void announce(int index, const SensorReading& r, int failures);
    void announceAll();
    void setAvailability(SensorState& s, bool online, const QString& why);
    void failAllOnce(const QString& why);
    void checkOnceDone();
    void reportOpen(bool open, const QString& why);

    LineConfig config_;
    LinePort* port_;
    QList<SensorState> sensors_;
    QElapsedTimer clock_;
    QTimer wake_;
    struct Announcement {
        int index;
        SensorReading reading;
        int failures;
    };
    QList<Announcement> announcements_; // finished polls not yet handed on
    QTimer announce_;
    int reportedOpen_ = -1; // -1 not yet said, 0 closed, 1 open
    bool running_ = false;
    bool once_ = false;
    bool onceFinished_ = false;
    int current_ = -1; // the sensor whose poll is on the line
    quint64 ticket_ = 0;
    // The latest polls' tickets and their sensors: a late reply may answer one of them (a
    // sensor held up answers its backlog in order).
    QMap<quint64, int> recentTickets_;
    static constexpr int RecentTickets = 16;
};
