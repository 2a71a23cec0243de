#pragma once
// The operator window's serial control: what its handlers know as MSComm1. The window keeps
// its own steps (the receive threshold it arms, the receive-side reset, Input on a receive
// event), while every request goes through the Line's one queue and is judged there.
//
// - Output hands the request to the line with the window's origin and the purpose its state
//   gives (a query, a parameter row's read or write, an address command). A poll or query
//   still waiting in the queue is replaced by the newer one, so ticks never pile up; any
//   other request waits its turn.
// - The bytes of each finished transaction of the window's own come into this control's
//   input buffer: an answer (ok or an exception) raises a receive event whatever the
//   threshold, anything else only once the threshold is reached, as the classic control
//   would. A request without a reply leaves the window alone. An extra answer (a second
//   sensor at the address) never reaches it.
// - The port's own settings (CommPort, Settings, PortOpen) and its other events (line
//   errors, the device gone) are the line's transport's, passed through: CommPort n is the
//   transport's target "COMn", looked up in the port map at each open.
#include "line.h"
#include "serialcontrol.h"

struct SharedState;

class OperatorLine : public SerialControl {
    Q_OBJECT
public:
    // state: the window's shared state, read at each Output for the request's purpose.
    OperatorLine(Line* line, const SharedState* state, QObject* parent = nullptr);

    Line* line() const { return line_; }

    bool setCommPort(int16_t port) override;
    std::optional<int16_t> commPort() const override;
    bool setSettings(const QString& settings) override;
    QString settings() const override;
    bool setPortOpen(bool open) override;
    std::optional<bool> portOpen() const override;
    bool setInputMode(int16_t mode) override;
    bool setInputLen(int16_t len) override;
    bool setInBufferCount(int16_t n) override;
    bool setOutBufferCount(int16_t n) override;
    bool setSThreshold(int16_t n) override;
    bool setRThreshold(int16_t n) override;
    bool setOutput(const QByteArray& bytes) override;
    std::optional<QByteArray> input() override;
    std::optional<int16_t> commEvent() const override { return event_; }
    int16_t receiveThreshold() const override { return threshold_; }
    int bytesWaiting() override { return int(inbox_.size()); }
    QByteArray peek() const override { return inbox_; }
    WireTime lastWriteTime() const override;
    WireTime lastReadTime() const override;
    QString lineDescription() const override;
    QString devicePath() const override;
    bool connecting() const override;
    QString lineProblem() const override;
    bool lineBusy() const override;

    // An answer waits in the input buffer whose receive event has not been handled yet.
    bool wholeReplyWaiting() const { return answerWaiting_ && !inbox_.isEmpty(); }

    // The purpose the window's state gives a request it sends now.
    static Purpose purposeOf(const SharedState& state, const QByteArray& request);

private:
    void onFinished(const Transaction& t);
    void onLineError(int code);
    void raise(int16_t code);

    Line* line_;
    Transport* port_;
    const SharedState* state_;
    QByteArray inbox_;
    int16_t threshold_ = 0;
    int16_t event_ = 0;
    QList<int16_t> events_; // raised, not yet delivered
    bool answerWaiting_ = false;
};
