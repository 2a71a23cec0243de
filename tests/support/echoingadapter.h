#pragma once
// A two-wire RS-485 adapter that hears its own transmission, on a real pseudo-terminal: every
// byte the master writes comes straight back to it, ahead of anything on the bus; behind the
// adapter, the virtual sensor (src/sim), one that refuses every write, or nothing at all.
//
// The bus side is served from a thread of its own, so a test may run a program on the device,
// or wait in any way it likes. A pseudo-terminal has no rate: the echo is back at once, and so
// is the sensor's answer, right behind it (as a sensor near the adapter answers). An adapter
// that holds what it receives for a while (a USB adapter's latency timer) returns the echo
// late instead: lateMs after the request, and the sensor's answer lateMs after the echo.
#include "pty.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>
#include <cstdint>
#include <memory>

enum class BusBehind {
    Nothing,        // the adapter alone: only the echo comes back
    Sensor,         // the virtual sensor at address 1
    RefusingSensor, // the virtual sensor, which refuses every write with exception 03
};

QString busBehindName(BusBehind bus);

class EchoingWire;

class EchoingAdapter {
public:
    explicit EchoingAdapter(BusBehind bus, int lateMs = 0);
    ~EchoingAdapter();
    EchoingAdapter(const EchoingAdapter&) = delete;
    EchoingAdapter& operator=(const EchoingAdapter&) = delete;

    // Opens the pseudo-terminal and starts serving; false when the pty could not be had.
    bool start();
    // The device a master opens.
    QString devicePath() const;

    // Safe from any thread.
    qint64 echoedBytes() const;
    // The whole answers the sensor sent, in order.
    QList<QByteArray> answers() const;
    // The sensor's bus address and its calibration parameter of a row (0..2) as it holds
    // them now; the defaults when no sensor is behind the adapter.
    int sensorAddress() const;
    int sensorParameter(int row) const;

private:
    BusBehind bus_;
    int lateMs_;
    PtyPair pty_;
    QThread thread_;
    std::unique_ptr<EchoingWire> wire_;
};
