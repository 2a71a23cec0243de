#pragma once
// A line's events as a serial control hands them to its user: queued as they happen and
// delivered one per turn of the event loop, in order, never inside the call that raised them.
// A receive event waits in the queue at most once, and is dropped when by its turn the bytes
// it announced are no longer there (taken, dropped, or the threshold raised meanwhile).
#include <QList>
#include <QObject>
#include <cstdint>
#include <functional>

class CommEventQueue : public QObject {
    Q_OBJECT
public:
    // receiveStillDue: whether the receive threshold is still met, asked at the event's turn.
    explicit CommEventQueue(std::function<bool()> receiveStillDue, QObject* parent = nullptr);

    void raise(int16_t code);
    // Events of an earlier line mean nothing for a new one.
    void clear() { pending_.clear(); }
    // The event being delivered, or the last one delivered (0 before any).
    int16_t current() const { return current_; }

signals:
    // One event, current() set to it.
    void delivered();

private:
    void scheduleDelivery();
    void deliverNext();

    std::function<bool()> receiveStillDue_;
    QList<int16_t> pending_;
    int16_t current_ = 0;
    bool deliveryScheduled_ = false;
};
