#pragma once
// SIGINT and SIGTERM as a Qt signal, for every program, and SIGHUP for those that re-read their
// configuration on it: the handler only writes one byte to a pipe (all a signal handler may
// safely do), the event loop does the rest.
#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Once per process. False when the pipe or the handlers cannot be set up.
    bool install();
    // SIGHUP too, as hangup(), after install(); without it SIGHUP ends the process.
    bool installHangup();
    // The last signal caught (SIGINT or SIGTERM); 0 before any.
    int lastSignal() const { return last_; }

signals:
    void caught();
    void hangup();

private:
    QSocketNotifier* notifier_ = nullptr;
    int last_ = 0;
};
