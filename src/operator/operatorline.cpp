#include "operatorline.h"

#include "portmap.h"
#include "protocol.h"
#include "sharedstate.h"

OperatorLine::OperatorLine(Line* line, const SharedState* state, QObject* parent)
    : SerialControl(parent), line_(line), port_(line->port()), state_(state) {
    connect(&line_->feed(), &TransactionFeed::finished, this, &OperatorLine::onFinished);
    if (port_) {
        connect(port_, &Transport::lineError, this, &OperatorLine::onLineError);
        connect(port_, &Transport::lost, this, [this] { raise(CommEventCode::DeviceLost); });
        connect(port_, &Transport::openChanged, this, &SerialControl::openChanged);
    }
}

Purpose OperatorLine::purposeOf(const SharedState& state, const QByteArray& request) {
    const int reg =
        request.size() >= 4 ? (uint8_t(request.at(2)) << 8 | uint8_t(request.at(3))) : -1;
    switch (state.CmdType) {
    case Query:
        return {Purpose::Query, -1};
    // A parameter's row is the register its request reads or writes.
    case ParamRead:
        return {Purpose::ParamRead, reg - int(modbus::RegParamRead)};
    case ParamWrite:
        return {Purpose::ParamWrite, reg - int(modbus::RegScale)};
    case Address:
        return {Purpose::Address, -1};
    default:
        return {};
    }
}

bool OperatorLine::setCommPort(int16_t port) {
    if (port < 1 || port > PortMap::MaxPort) return false;
    return port_ && port_->setTarget(QStringLiteral("COM%1").arg(port));
}

std::optional<int16_t> OperatorLine::commPort() const {
    if (!port_) return std::nullopt;
    const auto number = PortMap::portNumber(port_->target());
    if (!number) return std::nullopt;
    return int16_t(*number);
}

bool OperatorLine::setSettings(const QString& settings) {
    return port_ && port_->setSettings(settings);
}

QString OperatorLine::settings() const {
    return port_ ? port_->settings() : QString();
}

bool OperatorLine::setPortOpen(bool open) {
    if (!port_) return false;
    if (!open) {
        // Nothing of the window's may go out on a line it closed.
        line_->cancelQueued(Origin::Operator);
        inbox_.clear();
        answerWaiting_ = false;
    }
    return port_->setPortOpen(open);
}

std::optional<bool> OperatorLine::portOpen() const {
    return port_ ? port_->portOpen() : std::nullopt;
}

// The line sets the port up for its own judging; the window's wishes apply to this control.
bool OperatorLine::setInputMode(int16_t mode) {
    return mode == 0 || mode == 1;
}

bool OperatorLine::setInputLen(int16_t len) {
    return len >= 0;
}

bool OperatorLine::setInBufferCount(int16_t n) {
    if (n != 0) return false;
    inbox_.clear();
    answerWaiting_ = false;
    return true;
}

bool OperatorLine::setOutBufferCount(int16_t n) {
    return n == 0;
}

bool OperatorLine::setSThreshold(int16_t n) {
    return n >= 0;
}

bool OperatorLine::setRThreshold(int16_t n) {
    if (n < 0) return false;
    threshold_ = n;
    return true;
}

bool OperatorLine::setOutput(const QByteArray& bytes) {
    if (!port_ || !port_->portOpen().value_or(false) || bytes.isEmpty()) return false;
    LineRequest request;
    request.bytes = bytes;
    request.origin = Origin::Operator;
    request.purpose = state_ ? purposeOf(*state_, bytes) : Purpose();
    // A parameter or an address is asked once, at a click: it is listened for a second answer
    // (two sensors at one address). The poll's queries keep the short inter-frame gap.
    if (request.purpose.kind != Purpose::Query && request.purpose.kind != Purpose::None)
        request.secondAnswerMs = Line::SecondAnswerMinMs;
    // A query still waiting behind the one on the wire gives way to the newer one: a poll
    // tick is never doubled. Writes and reads of parameters and addresses all go.
    Purpose waiting;
    const quint64 queued = line_->queuedTicket(Origin::Operator, &waiting);
    if (queued && waiting.kind == Purpose::Query && request.purpose.kind == Purpose::Query &&
        line_->replaceQueued(queued, request))
        return true;
    line_->submit(request);
    line_->sendNowIfFree(); // on the wire when Output returns, as on the classic control
    return true;
}

std::optional<QByteArray> OperatorLine::input() {
    answerWaiting_ = false;
    return std::exchange(inbox_, QByteArray());
}

WireTime OperatorLine::lastWriteTime() const {
    return port_ ? port_->lastWriteTime() : WireTime();
}

WireTime OperatorLine::lastReadTime() const {
    return port_ ? port_->lastReadTime() : WireTime();
}

QString OperatorLine::lineDescription() const {
    return port_ ? port_->lineDescription() : QString();
}

QString OperatorLine::devicePath() const {
    return port_ ? port_->devicePath() : QString();
}

bool OperatorLine::connecting() const {
    return port_ && port_->connecting();
}

QString OperatorLine::lineProblem() const {
    return port_ ? port_->lineProblem() : QString();
}

bool OperatorLine::lineBusy() const {
    return port_ && port_->lineBusy();
}

void OperatorLine::onFinished(const Transaction& t) {
    if (t.origin != Origin::Operator || t.extra || t.reply.isEmpty()) return;
    inbox_ += t.reply;
    const bool answer = t.reading.verdict == Verdict::Ok || t.reading.verdict == Verdict::Exception;
    if (answer) answerWaiting_ = true;
    if (answer || (threshold_ > 0 && inbox_.size() >= threshold_)) raise(CommEventCode::Receive);
}

void OperatorLine::onLineError(int code) {
    // The window hears of line errors as they come, as events of its control.
    raise(int16_t(code));
}

void OperatorLine::raise(int16_t code) {
    // One receive event covers every byte waiting, as on the classic control.
    if (code == CommEventCode::Receive && events_.contains(CommEventCode::Receive)) return;
    events_.append(code);
    // From the event loop, after whatever published the transaction has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (events_.isEmpty()) return;
            event_ = events_.takeFirst();
            // Taken up meanwhile (a command that came first): nothing is left to receive.
            if (event_ == CommEventCode::Receive && inbox_.isEmpty()) return;
            emit onComm();
        },
        Qt::QueuedConnection);
}
