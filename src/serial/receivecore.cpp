/*
 * Buffers line bytes between a back end and Input, and decides when a Receive event is due. A back
 * end pushes bytes through received(), which appends, trims to the bound, stamps and checks the
 * threshold; input() first collects what the back end still holds, then takes from the front.
 * Fetches made inside a call run with quiet_ set, which holds bytesArrived back.
 */
#include "receivecore.h"

#include <utility>

ReceiveCore::ReceiveCore(QObject* parent) : SerialControl(parent) {
    connect(&events_, &CommEventQueue::delivered, this, &SerialControl::onComm);
}

template <typename Fetch> void ReceiveCore::quietly(Fetch fetch) {
    // The earlier value is put back, not false, so a nested quiet fetch does not end the outer
    // one's silence.
    const bool was = std::exchange(quiet_, true);
    fetch();
    quiet_ = was;
}

bool ReceiveCore::setInputMode(int16_t mode) {
    return mode == 0 || mode == 1; // Input hands over bytes either way
}

bool ReceiveCore::setInputLen(int16_t len) {
    if (len < 0) return false;
    inputLen_ = len;
    return true;
}

bool ReceiveCore::setInBufferCount(int16_t n) {
    if (n != 0) return false;
    if (!lineOpen()) return true;
    dropPending();
    rx_.clear();
    return true;
}

bool ReceiveCore::setRThreshold(int16_t n) {
    if (n < 0) return false;
    rThreshold_ = n;
    if (lineOpen()) quietly([this] { collect(); });
    checkThreshold();
    return true;
}

std::optional<QByteArray> ReceiveCore::input() {
    if (!lineOpen()) return std::nullopt;
    quietly([this] { collect(); });
    QByteArray bytes;
    // With InputLen 4 and 10 bytes waiting, 4 go out and 6 stay; with 4 or fewer, the swap empties
    // rx_.
    if (inputLen_ > 0 && inputLen_ < rx_.size()) {
        bytes = rx_.left(inputLen_);
        rx_.remove(0, inputLen_);
    } else {
        bytes.swap(rx_);
    }
    checkThreshold(); // InputLen may have left a threshold's worth behind
    return bytes;
}

int ReceiveCore::bytesWaiting() {
    if (!lineOpen()) return 0;
    quietly([this] { fetchPending(); });
    return int(rx_.size());
}

void ReceiveCore::received(const QByteArray& bytes, WireTime at) {
    if (bytes.isEmpty()) return;
    rx_ += bytes;
    // With 65530 bytes waiting and 10 more arriving, excess is 4.
    if (const qsizetype excess = rx_.size() - MaxBufferedInput; excess > 0) {
        rx_.remove(0, excess);
        dropped_ += quint64(excess);
        if (quiet_) announceDrop();
    }
    read_ = at;
    checkThreshold();
    if (!quiet_) emit bytesArrived();
}

void ReceiveCore::droppedBeforeReceive(quint64 bytes, bool announce) {
    if (bytes == 0) return;
    dropped_ += bytes;
    if (announce) announceDrop();
}

void ReceiveCore::announceDrop() {
    if (!quiet_) {
        emit bytesArrived();
        return;
    }
    // Fetched quietly, a drop would wait unannounced for the next arrival (maybe never):
    // whoever counts what was given up hears of it from the event loop.
    if (!dropNoticeOwed_) {
        dropNoticeOwed_ = true;
        QMetaObject::invokeMethod(this, &ReceiveCore::noticeDrop, Qt::QueuedConnection);
    }
}

void ReceiveCore::noticeDrop() {
    // Clearing the flag before the signal lets a quiet drop made by a bytesArrived handler queue a
    // fresh notice.
    if (!std::exchange(dropNoticeOwed_, false)) return;
    if (lineOpen()) emit bytesArrived();
}

void ReceiveCore::beginLine() {
    rx_.clear();
    events_.clear();
}

void ReceiveCore::checkThreshold() {
    if (rThreshold_ > 0 && lineOpen() && rx_.size() >= rThreshold_)
        events_.raise(CommEventCode::Receive);
}
