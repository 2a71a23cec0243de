#pragma once
// The window's serial control in memory, for handler tests: records every call in order, lets
// a test hand it received bytes, finished transactions and events, and can make any operation
// fail.
#include "commcontrol.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>

class FakeCommControl : public CommControl {
    Q_OBJECT
public:
    using CommControl::CommControl;

    bool setCommPort(int16_t port) override;
    std::optional<int16_t> commPort() const override;
    bool setSettings(const QString& settings) override;
    QString settings() const override { return settings_; }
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
    std::optional<int16_t> commEvent() const override;
    std::optional<Transaction> received() const override { return received_; }
    QString lineProblem() const override { return problem; }
    bool lineBusy() const override { return busy; }

    // Every call as "Name=value" ("PortOpen=1", "Output=01 03 00 00 00 02 C4 0B"),
    // getters as "Name?" ("PortOpen?", "Input?").
    QStringList calls;
    // Operation names ("PortOpen", "CommPort", "Output", ...) that fail from now on.
    QSet<QString> failing;
    // Port numbers whose opening fails (missing, held by another program).
    QSet<int> unopenable;
    // What lineProblem() and lineBusy() say (why the last open failed).
    QString problem;
    bool busy = false;

    // Bytes arrive; a receive event is queued once RThreshold is reached.
    void receive(const QByteArray& bytes);
    // A finished transaction of the window's: its reply waits for Input and its receive event
    // is raised now, as the window's control over a Line does.
    void finish(const Transaction& t);
    // Raise an event with any code now, as the event loop would.
    void raise(int16_t code);

    // Inspection for tests.
    bool isOpen() const { return open_; }
    int16_t port() const { return port_; }
    int16_t inputMode() const { return inputMode_; }
    int16_t receiveThreshold() const { return rThreshold_; }
    QByteArray buffered() const { return inBuffer_; }
    QList<QByteArray> written;
    QList<Purpose> purposes; // what each frame written went out for
    // Runs as a frame goes out, before it is recorded: lets a test look at the state then.
    std::function<void()> onOutput;

private:
    bool record(const QString& name, const QString& value);
    bool recordGet(const QString& name) const;
    void checkThreshold();

    int16_t port_ = 1;
    QString settings_ = QStringLiteral("9600,N,8,1");
    bool open_ = false;
    int16_t inputMode_ = 0;
    int16_t rThreshold_ = 0;
    int16_t event_ = 0;
    bool eventQueued_ = false;
    QByteArray inBuffer_;
    std::optional<Transaction> received_;
};
