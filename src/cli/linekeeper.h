#pragma once
// A lost line as one event for ppmscope-cli: the serial device unplugged, the pseudo-terminal
// closed, the network server gone. Said once on standard error; then the line is reopened at
// the read interval with a back-off (doubling up to MaxBackoffMs), said again once it is back,
// and the caller goes on. No rows are printed while it is gone.
#include "backoff.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class Transport;

class LineKeeper : public QObject {
    Q_OBJECT
public:
    static constexpr int MinRetryMs = 100;
    static constexpr int MaxBackoffMs = 5000;

    // why: the line's last problem in words (the serial diagnostics' last line).
    LineKeeper(Transport* serial, QString portName, int intervalMs, std::function<QString()> why,
               QObject* parent = nullptr);

    // Open and not still connecting.
    bool lineOpen() const;
    // "Server closed the connection (tcp://...)" or "/dev/ttyUSB0: the line hung up", for the
    // one error line of a single reading.
    QString lostText() const;
    // Says the loss (once), reopens until the line is back, says so, then calls `then`.
    void whenBack(std::function<void()> then);
    void stop();

private:
    void tryReopen();
    void reopened();

    Transport* serial_;
    QString portName_;
    int intervalMs_;
    std::function<QString()> why_;
    std::function<void()> then_;
    QTimer retry_;
    Backoff backoff_;
    bool waiting_ = false;
};
