#include "windowcomm.h"

#include "portmap.h"
#include "transport.h"

WindowComm::WindowComm(Line* line, QObject* parent)
    : CommControl(parent), line_(line), port_(line->port()) {
    connect(&line_->feed(), &TransactionFeed::finished, this, &WindowComm::onFinished);
    if (port_) {
        connect(port_, &Transport::lineError, this, [this](int code) { onPortEvent(code); });
        connect(port_, &Transport::lost, this, [this] { onPortEvent(DeviceLost); });
    }
}

// CommPort n is the line's target "COMn", looked up in the port map at every open.
bool WindowComm::setCommPort(int16_t port) {
    if (port < 1 || port > PortMap::MaxPort) return false;
    return port_ && port_->setTarget(QStringLiteral("COM%1").arg(port));
}

std::optional<int16_t> WindowComm::commPort() const {
    if (!port_) return std::nullopt;
    const auto number = PortMap::portNumber(port_->target());
    if (!number) return std::nullopt;
    return int16_t(*number);
}

bool WindowComm::setSettings(const QString& settings) {
    return port_ && port_->setSettings(settings);
}

QString WindowComm::settings() const {
    return port_ ? port_->settings() : QString();
}

bool WindowComm::setPortOpen(bool open) {
    if (!port_) return false;
    if (!open) {
        // Nothing of the window's may go out on a line it closed.
        line_->cancelQueued(Origin::Operator);
        inbox_.clear();
    }
    return port_->setPortOpen(open);
}

std::optional<bool> WindowComm::portOpen() const {
    return port_ ? port_->portOpen() : std::nullopt;
}

// Replies come whole from the line's judging: byte mode and "everything waiting" are all
// this control knows.
bool WindowComm::setInputMode(int16_t mode) {
    return mode == 0 || mode == 1;
}

bool WindowComm::setInputLen(int16_t len) {
    return len >= 0;
}

bool WindowComm::setInBufferCount(int16_t n) {
    if (n != 0) return false;
    inbox_.clear();
    return true;
}

bool WindowComm::setOutBufferCount(int16_t n) {
    return n == 0;
}

bool WindowComm::setSThreshold(int16_t n) {
    return n >= 0;
}

// The line ends a request when its reply is whole or its time is up, so the count the window
// arms has no say in when its receive event comes; it is taken as the classic control takes it.
bool WindowComm::setRThreshold(int16_t n) {
    return n >= 0;
}

bool WindowComm::setOutput(const QByteArray& bytes, Purpose purpose) {
    if (!port_ || !port_->portOpen().value_or(false) || bytes.isEmpty()) return false;
    LineRequest request;
    request.bytes = bytes;
    request.origin = Origin::Operator;
    request.purpose = purpose;
    // A parameter or an address is asked once, at a click: it is listened for a second answer
    // (two sensors at one address). The poll's queries keep the short inter-frame gap, and a
    // query still waiting behind the one on the wire gives way to the newer one: a poll tick
    // is never doubled. Writes and reads of parameters and addresses all go.
    if (purpose.kind == Purpose::Query)
        request.coalesceKey = queryKey();
    else if (purpose.kind != Purpose::None)
        request.secondAnswerMs = Line::SecondAnswerMinMs;
    line_->submit(request);
    return true;
}

std::optional<QByteArray> WindowComm::input() {
    return std::exchange(inbox_, QByteArray());
}

QString WindowComm::lineProblem() const {
    return port_ ? port_->lineProblem() : QString();
}

bool WindowComm::lineBusy() const {
    return port_ && port_->lineBusy();
}

void WindowComm::onFinished(const Transaction& t) {
    if (t.origin != Origin::Operator || t.extra || t.late || t.reply.isEmpty()) return;
    // One transaction, one reply: nothing of an earlier one is left to run into it.
    inbox_ = t.reply;
    event_ = Receive;
    received_ = t;
    emit onComm();
    received_.reset();
}

void WindowComm::onPortEvent(int code) {
    // Receive events are the window's own, from its transactions; the port's others (line
    // errors, the device gone) reach the window as they come.
    event_ = int16_t(code);
    emit onComm();
}
