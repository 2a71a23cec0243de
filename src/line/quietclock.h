#pragma once
// A single-shot timer to the microsecond, for the silences a serial line is made of: 3.5
// characters after an answer are 1.82 ms at 19200 baud, and QTimer's whole milliseconds would
// keep the line idle for 2 (and wake later still). A timerfd read from the event loop.
#include <QObject>
#include <QSocketNotifier>

class QuietClock : public QObject {
    Q_OBJECT
public:
    explicit QuietClock(QObject* parent = nullptr);
    ~QuietClock() override;

    // Fires timeout() once, us microseconds from now (at least 1); restarts a running one.
    void start(qint64 us);
    void stop();
    bool isActive() const { return active_; }

signals:
    void timeout();

private:
    void arm(qint64 us);
    void onReadable();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    bool active_ = false;
    quint64 fallbackGeneration_ = 0; // without a timerfd: the QTimer shot still meant
};
