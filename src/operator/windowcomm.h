#pragma once
// The operator window's serial control over its Line: what its handlers know as MSComm1.
// The window keeps its own steps (the receive threshold it arms, the receive-side reset, Input
// on a receive event), while every request goes through the Line's one queue and is judged
// there, and every reply reaches the window from its finished transaction.
//
// - Output hands the request to the line with the window's origin and the purpose the handler
//   gives it. A query still waiting in the queue is replaced by the newer one (the request's
//   coalescing key), so poll ticks never pile up; any other request waits its turn.
// - A finished transaction of the window's own that brought bytes raises one receive event, in
//   the same turn of the event loop as the line finished it: Input takes its reply and
//   received() is the transaction, so the receive handler shows the log, the lamp, the count
//   and the values of one and the same transaction. So does every verdict with bytes: ok, an
//   exception, a bad CRC, another address or function, a frame cut short. A request without a
//   reply raises nothing; neither does a late answer (the window had given its request up) nor
//   an extra one (a second sensor at the address). The receive threshold the handlers arm has
//   no say in when the event comes: the line knows when a reply is done.
// - The port's settings (CommPort, Settings, PortOpen, why it failed) and its other events (line
//   errors, the device gone) are the line's port's (Line::port()), passed through.
#include "commcontrol.h"
#include "line.h"

class Transport;

class WindowComm : public CommControl {
    Q_OBJECT
public:
    explicit WindowComm(Line* line, QObject* parent = nullptr);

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
    bool setOutput(const QByteArray& bytes, Purpose purpose) override;
    std::optional<QByteArray> input() override;
    std::optional<int16_t> commEvent() const override { return event_; }
    std::optional<Transaction> received() const override { return received_; }
    QString lineProblem() const override;
    bool lineBusy() const override;

    // The coalescing key of the window's queries.
    static QString queryKey() { return QStringLiteral("window-query"); }

private:
    void onFinished(const Transaction& t);
    void onPortEvent(int code);

    Line* line_;
    Transport* port_;
    QByteArray inbox_;
    int16_t event_ = 0;
    std::optional<Transaction> received_; // while its receive event is handled
};
