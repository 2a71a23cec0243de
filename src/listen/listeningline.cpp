#include "listeningline.h"

#include "line.h"
#include "transport.h"

ListeningLine::ListeningLine(Transport* port, QObject* parent) : QObject(parent), port_(port) {}

ListeningLine::ListeningLine(Line* line, QObject* parent)
    : QObject(parent), line_(line), port_(line ? line->port() : nullptr), throughLine_(true) {}

ListeningLine::~ListeningLine() {
    stop();
}

bool ListeningLine::start() {
    if (!port_ || !port_->portOpen().value_or(false)) return false;
    if (listening_) return true;
    if (throughLine_) {
        if (!line_) return false;
        // The Line keeps the control; while held for listening it sends nothing of anyone's
        // and hands on what comes with no request of its own pending.
        if (!line_->hold(Origin::Listen)) return false;
        line_->setListened(true);
        connect(line_, &Line::heard, this, &ListeningLine::heard);
        connect(port_, &Transport::openChanged, this, &ListeningLine::openChanged);
        listening_ = true;
        return true;
    }
    // Bytes are taken as they are announced. What waited is dropped.
    port_->drop();
    connect(port_, &Transport::bytesArrived, this, &ListeningLine::take);
    connect(port_, &Transport::openChanged, this, &ListeningLine::openChanged);
    listening_ = true;
    return true;
}

void ListeningLine::stop() {
    if (!listening_) return;
    listening_ = false;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    if (throughLine_ && line_) {
        disconnect(line_, nullptr, this, nullptr);
        line_->setListened(false);
        line_->release(Origin::Listen);
    }
}

void ListeningLine::takeWaiting() {
    // Through a Line, the Line takes what arrives as it is announced.
    if (!listening_ || throughLine_ || !port_) return;
    if (port_->bytesWaiting() > 0) take();
}

QString ListeningLine::settings() const {
    return port_ ? port_->settings() : QString();
}

QString ListeningLine::description() const {
    return port_ ? port_->lineDescription() : QString();
}

bool ListeningLine::open() const {
    return port_ && port_->portOpen().value_or(false);
}

quint64 ListeningLine::droppedInput() const {
    // Through a Line, the Line counts what the control gave up, as its own noise.
    return port_ && !throughLine_ ? port_->droppedInput() : 0;
}

void ListeningLine::take() {
    if (!listening_ || throughLine_ || !port_) return;
    const QByteArray bytes = port_->take();
    if (bytes.isEmpty()) return;
    WireTime at = port_->lastReadTime();
    if (!at.isValid()) at = WireTime::now();
    emit heard(bytes, at);
}
