#pragma once
// A lost line as one event for ppmscope-cli: the serial device unplugged, the pseudo-terminal
// closed, the network server gone. The line's keeper (line/linekeeper.h) reopens it at the
// read interval with a back-off (doubling up to MaxBackoffMs); this says it once on standard
// error when a read finds it gone, again once it is back, and the caller goes on. No rows are
// printed while it is gone.
#include "linekeeper.h"

#include <QObject>
#include <QString>
#include <functional>

class Transport;

class LostLine : public QObject {
    Q_OBJECT
public:
    // why: the line's last problem in words (the serial diagnostics' last line).
    LostLine(Transport* serial, QString portName, int intervalMs, std::function<QString()> why,
             QObject* parent = nullptr);

    static constexpr int MinRetryMs = 100;
    static constexpr int MaxBackoffMs = 5000;

    // Open and not still connecting.
    bool lineOpen() const { return keeper_.lineOpen(); }
    // "Server closed the connection (tcp://...)" or "/dev/ttyUSB0: the line hung up", for the
    // one error line of a single reading.
    QString lostText() const;
    // Says the loss (once), has the line reopened until it is back, says so, then calls `then`.
    void whenBack(std::function<void()> then);
    void stop();

private:
    void back();

    LineKeeper keeper_;
    QString portName_;
    std::function<QString()> why_;
    std::function<void()> then_;
    bool said_ = false; // the loss was said, its return not yet
};
