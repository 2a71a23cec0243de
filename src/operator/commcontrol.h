#pragma once
// The operator window's serial control, MSComm1, as its handlers know it: the classic
// control's properties and its one event, and no more. Every operation reports failure to its
// caller: setters return false, getters return no value.
//
// The running window's control is a WindowComm over its Line (windowcomm.h); handler tests use
// a double in memory. Below the window nothing knows this shape: the Line sends requests and
// judges replies, the port underneath only moves bytes.
#include "transaction.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

class CommControl : public QObject {
    Q_OBJECT
public:
    // CommEvent 2: the window's request has bytes back (onComm). Any other code is a line
    // error or the device gone, passed on from the port as it names them.
    static constexpr int16_t Receive = 2;
    // The device went away (adapter unplugged, peer closed); the port reads as closed after
    // it. The line errors keep the transport's codes (LineErrorCode: 1001 break, 1004 framing,
    // 1006 overrun, 1009 parity).
    static constexpr int16_t DeviceLost = 1100;

    using QObject::QObject;
    ~CommControl() override = default;

    virtual bool setCommPort(int16_t port) = 0; // 1-based
    virtual std::optional<int16_t> commPort() const = 0;
    virtual bool setSettings(const QString& settings) = 0; // "9600,N,8,1"
    virtual QString settings() const = 0;
    virtual bool setPortOpen(bool open) = 0;
    virtual std::optional<bool> portOpen() const = 0;
    virtual bool setInputMode(int16_t mode) = 0;  // 1: bytes
    virtual bool setInputLen(int16_t len) = 0;    // 0: everything waiting
    virtual bool setInBufferCount(int16_t n) = 0; // 0: drop what was received
    virtual bool setOutBufferCount(int16_t n) = 0;
    virtual bool setSThreshold(int16_t n) = 0;
    virtual bool setRThreshold(int16_t n) = 0; // 0: no receive events
    // One request frame, with what the window sends it for (which boxes its answer fills):
    // the purpose travels with the request to the transaction it ends in. Never waits.
    virtual bool setOutput(const QByteArray& bytes, Purpose purpose) = 0;
    virtual std::optional<QByteArray> input() = 0;
    virtual std::optional<int16_t> commEvent() const = 0;
    // The finished transaction the present receive event brings (its reply is what Input
    // takes); none outside a receive event, or where the control judged nothing.
    virtual std::optional<Transaction> received() const = 0;

    // Why the port last failed to open or went away, for the window's message ("/dev/ttyUSB0:
    // 权限不够"); empty when there is nothing to say.
    virtual QString lineProblem() const { return QString(); }
    // The last open failed because another program holds the device.
    virtual bool lineBusy() const { return false; }

signals:
    // Raised on the window thread, never from inside one of the calls above.
    void onComm();
};
