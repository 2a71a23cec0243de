#pragma once
// An in-memory transport for tests of what runs over a line (the Line, the bus tools, the
// window on its Line): records every call in order, lets a test hand in received bytes and
// line events, and can make any operation fail.
#include "portmap.h"
#include "transport.h"

#include <QSet>
#include <QStringList>
#include <functional>

class FakeTransport : public Transport {
    Q_OBJECT
public:
    using Transport::Transport;

    // As a raw network line: the rate is the server's (setSettings is only kept).
    bool rateElsewhere = false;
    bool rateSetElsewhere() const override { return rateElsewhere; }

    bool setTarget(const QString& target) override;
    QString target() const override { return target_; }
    bool setSettings(const QString& settings) override;
    QString settings() const override { return settings_; }
    bool setPortOpen(bool open) override;
    std::optional<bool> portOpen() const override;
    bool write(const QByteArray& bytes) override;
    QByteArray take() override;
    void drop() override;
    // Not recorded in calls: they only look.
    int bytesWaiting() override { return int(inBuffer_.size()); }
    QByteArray peek() const override { return inBuffer_; }
    WireTime lastWriteTime() const override { return wrote_; }
    WireTime lastReadTime() const override { return read_; }
    QString lineDescription() const override;

    // Every call as "Name=value" ("PortOpen=1", "Write=01 03 00 00 00 02 C4 0B", "Drop"),
    // getters as "Name?" ("PortOpen?", "Take?").
    QStringList calls;
    // Operation names ("PortOpen", "Target", "Write", ...) that fail from now on.
    QSet<QString> failing;
    // Port numbers (target COMn) whose opening fails (missing, held by another program).
    QSet<int> unopenable;
    // What lineProblem() and lineBusy() say (why the last open failed).
    QString problem;
    bool busy = false;
    QString lineProblem() const override { return problem; }
    bool lineBusy() const override { return busy; }

    // Bytes arrive from the line.
    void receive(const QByteArray& bytes);
    // A line error (LineErrorCode) now, as the event loop would report it.
    void raiseLineError(int code) { emit lineError(code); }
    // The device goes away now: closed, then lost(), as a real back end reports it.
    void loseDevice();

    // Inspection for tests.
    bool isOpen() const { return open_; }
    int port() const { return PortMap::portNumber(target_).value_or(0); }
    QByteArray buffered() const { return inBuffer_; }
    QList<QByteArray> written;
    // Runs as a frame goes out, before it is recorded: lets a test look at the state then.
    std::function<void()> onWrite;

private:
    bool record(const QString& name, const QString& value);
    bool recordGet(const QString& name) const;

    QString target_ = QStringLiteral("COM1");
    QString settings_ = QStringLiteral("9600,N,8,1");
    bool open_ = false;
    QByteArray inBuffer_;
    WireTime wrote_;
    WireTime read_;
};
