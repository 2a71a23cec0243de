#pragma once
// SIGINT and SIGTERM as a Qt signal, for every program: the handler only writes
// one byte to a pipe (all a signal handler may safely do), the event loop does the rest.
#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Once per process. False when the pipe or the handlers cannot be set up.
    bool install();
    // The last signal caught (SIGINT or SIGTERM); 0 before any.
    int lastSignal() const { return last_; }

signals:
    void caught();

private:
    QSocketNotifier* notifier_ = nullptr;
    int last_ = 0;
};
