/*
 * Received bytes enter rx_ through received(), which a back end calls from its own arrival signal
 * or from inside the hooks that take() and bytesWaiting() run. quiet_ tells these cases apart and
 * decides whether bytesArrived is emitted at once. Queued reports carry the line count they were
 * raised under, so a back end must call beginLine() at an open before raising anything for the new
 * line.
 */
#include "receivecore.h"

#include <QFileInfo>
#include <QMetaObject>
#include <utility>

ReceiveCore::ReceiveCore(std::shared_ptr<PortMap> map, QObject* parent)
    : Transport(parent), map_(std::move(map)) {}

template <typename Fetch> void ReceiveCore::quietly(Fetch fetch) {
    // The earlier value is restored, not false, so a nested fetch leaves the outer one quiet.
    const bool was = std::exchange(quiet_, true);
    fetch();
    quiet_ = was;
}

template <typename Report> void ReceiveCore::later(Report report) {
    const quint64 line = lineCount_;
    QMetaObject::invokeMethod(
        this,
        [this, line, report] {
            if (line == lineCount_) report();
        },
        Qt::QueuedConnection);
}

bool ReceiveCore::setTarget(const QString& target) {
    if (target.trimmed().isEmpty() || lineOpen()) return false;
    target_ = target.trimmed();
    return true;
}

QString ReceiveCore::named(const QString& reached) const {
    if (reached.isEmpty() || reached == target_) return target_;
    return target_ + QStringLiteral(" (") + reached + QLatin1Char(')');
}

void ReceiveCore::drop() {
    if (!lineOpen()) return;
    dropPending();
    rx_.clear();
}

QByteArray ReceiveCore::take() {
    if (!lineOpen()) return QByteArray();
    quietly([this] { collect(); });
    return std::exchange(rx_, QByteArray());
}

int ReceiveCore::bytesWaiting() {
    if (!lineOpen()) return 0;
    quietly([this] { fetchPending(); });
    return int(rx_.size());
}

void ReceiveCore::received(const QByteArray& bytes, WireTime at) {
    if (bytes.isEmpty()) return;
    rx_ += bytes;
    // Trimming after the append keeps the newest bytes even of an oversized block: 10 bytes over
    // the bound removes the 10 oldest and adds 10 to dropped_.
    if (const qsizetype excess = rx_.size() - MaxBufferedInput; excess > 0) {
        rx_.remove(0, excess);
        dropped_ += quint64(excess);
        // When not quiet, the emit below already announces the drop.
        if (quiet_) announceDrop();
    }
    read_ = at;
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
    // Cleared before the emit, so a handler whose own fetch drops bytes can queue another notice.
    if (!std::exchange(dropNoticeOwed_, false)) return;
    if (lineOpen()) emit bytesArrived();
}

void ReceiveCore::raiseLineError(int16_t code) {
    later([this, code] { emit lineError(code); });
}

void ReceiveCore::raiseLost() {
    later([this] { emit lost(); });
}

void ReceiveCore::beginLine() {
    // dropped_ and both stamps carry over from the earlier line.
    rx_.clear();
    ++lineCount_;
}
