#pragma once
// A bus of three sides joined so that what one side writes the other two read, as on RS-485:
// the virtual sensors on one side, a master on the second, a listener on the third. A relay
// thread reads each side and writes what it read to the other two, and counts the bytes each
// side wrote, so a test can show that a side never wrote one.
#include "pty.h"
#include "simthread.h"

#include <QString>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

class BusFixture {
public:
    enum Side { Sensors = 0, Master = 1, Listener = 2 };

    explicit BusFixture(const SimConfig& sensors);
    ~BusFixture();
    BusFixture(const BusFixture&) = delete;
    BusFixture& operator=(const BusFixture&) = delete;

    // Starts the sensors and the relay; false, and why in *why, when either fails.
    bool start(QString* why = nullptr);

    // The device a master opens, and the one the listener opens.
    QString masterPath() const { return master_.slavePath(); }
    QString listenerPath() const { return listener_.slavePath(); }
    // Bytes the side wrote onto the bus so far.
    quint64 written(Side side) const { return written_[side].load(); }

private:
    void relay();

    SimThread sim_;
    PtyPair master_;
    PtyPair listener_;
    int sensorFd_ = -1; // the sensors' device, opened by the relay as the cable's far end
    int wake_[2] = {-1, -1};
    std::array<std::atomic<quint64>, 3> written_{};
    std::thread thread_;
};
