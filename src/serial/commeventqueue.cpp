/*
 * Holds raised codes in a list and emits them through queued calls to deliverNext(), with a flag
 * that keeps at most one such call outstanding.
 */
#include "commeventqueue.h"

#include "serialcontrol.h"

#include <QMetaObject>

CommEventQueue::CommEventQueue(std::function<bool()> receiveStillDue, QObject* parent)
    : QObject(parent), receiveStillDue_(std::move(receiveStillDue)) {}

void CommEventQueue::raise(int16_t code) {
    if (code == CommEventCode::Receive && pending_.contains(code)) return;
    pending_.append(code);
    scheduleDelivery();
}

void CommEventQueue::scheduleDelivery() {
    if (deliveryScheduled_) return;
    deliveryScheduled_ = true;
    QMetaObject::invokeMethod(this, &CommEventQueue::deliverNext, Qt::QueuedConnection);
}

void CommEventQueue::deliverNext() {
    // Cleared before emitting, so a slot that raises another event can schedule the next turn.
    deliveryScheduled_ = false;
    while (!pending_.isEmpty()) {
        const int16_t code = pending_.takeFirst();
        // A stale receive is skipped within the same turn.
        if (code == CommEventCode::Receive && !receiveStillDue_()) continue;
        if (!pending_.isEmpty()) scheduleDelivery(); // one event per turn of the loop
        current_ = code;
        emit delivered();
        return;
    }
}
