#pragma once
// Polls several sensors on one RS-485 line: every period one round, in which each address
// is asked for its CO2 value (register 0, one register), one after the other, through the
// Line, which it holds while it polls. Every transaction goes out on the line's feed with its
// origin, so the monitor, the trend and the recording see it like any other.
//
// - A round that is still on the line when the next period comes is not doubled: that
//   tick is skipped (skippedRounds()), so a slow bus never piles requests up.
// - Per sensor it keeps the last CO2 value of an ok reading (a failed one never clears
//   it), when that value came, when the sensor last answered at all, how many of its
//   transactions failed, and a StabilityWatch of its own readings.
// - stop() drops what is queued and lets the request on the line finish; finished() comes
//   when the line is given back (at the settings it had), so the window's own polling can
//   take over safely.
// - A lost line (device unplugged, pseudo-terminal closed, server gone) is one event:
//   lineLost() once, and no requests while it is gone (each tick then counts as a skipped
//   round), so nothing floods the feed, the monitor or the recording; the attempts that were
//   on the line when it went keep the times they were made. Whoever owns the port opens it
//   again (the window's PortReturn); lineBack() follows and the rounds go on.
// No widgets; the caller decides how often to look at the state.
#include "stability.h"
#include "transaction.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <optional>

class Line;

struct SensorState {
    int address = 0;
    std::optional<uint16_t> co2; // the last ok reading's value
    WireTime co2At;              // when that reading's reply came
    WireTime lastReplyAt;        // any reply at all (an exception, a bad frame too)
    qint64 polls = 0;            // transactions finished for this address
    qint64 errors = 0;           // of which not ok
    Verdict lastVerdict = Verdict::NoReply;
    StabilityWatch stability;

    // Seconds since the value came, at `now`; none without a value.
    std::optional<double> ageSec(const WireTime& now) const;
    StabilityVerdict stabilityAt(const WireTime& now);
};

class MultiPoller : public QObject {
    Q_OBJECT
public:
    static constexpr int MinPeriodMs = 50;
    static constexpr int MaxPeriodMs = 3600000;
    explicit MultiPoller(Line* line, QObject* parent = nullptr);
    ~MultiPoller() override;

    // The addresses to poll, in order; resets every sensor's state. Only while stopped.
    bool setAddresses(const QList<int>& addresses);
    QList<int> addresses() const;
    void setPeriodMs(int ms); // clamped to MinPeriodMs..MaxPeriodMs
    int periodMs() const { return periodMs_; }
    void setReplyTimeoutMs(int ms);
    void setStabilityLimits(const StabilityLimits& limits);

    // The first round goes out at once (from the event loop). False without addresses or when
    // another part holds the line.
    bool start();
    void stop();
    bool running() const { return running_; }
    // Started and not yet given the line back (a stopped poller's last request may still be
    // on the line).
    bool holdsLine() const { return holdsLine_; }

    const QList<SensorState>& sensors() const { return sensors_; }
    SensorState* sensor(int address);
    // A sensor's stability verdict at `now` (its watch drops what fell out of the window).
    StabilityVerdict stabilityAt(int index, const WireTime& now);
    qint64 rounds() const { return rounds_; }
    qint64 skippedRounds() const { return skipped_; }
    Line& line() { return *line_; }
    // Requests of the poll queued or on the line.
    bool busy() const;
    // The line went away while polling and is not back yet.
    bool isLineLost() const { return lost_; }

signals:
    void started();
    // A sensor's state changed (index into sensors()).
    void sensorChanged(int index);
    // Stopped and the line is free.
    void finished();
    // Once per loss while polling, with why (the port's lineProblem()).
    void lineLost(const QString& why);
    // The line is open again after lineLost(); the next round goes out at once.
    void lineBack();

private:
    void round();
    void onCompleted(quint64 ticket, const Transaction& t, int attempts);
    void onIdle();
    void onOpenChanged(bool open);
    // True when the line can take requests; says the loss once when it cannot.
    bool lineUsable();

    Line* line_;
    int timeoutMs_ = 0; // 0: the line's
    QTimer tick_;
    QList<SensorState> sensors_;
    StabilityLimits limits_;
    int periodMs_ = 1000;
    bool running_ = false;
    bool holdsLine_ = false;
    bool lost_ = false;
    qint64 rounds_ = 0;
    qint64 skipped_ = 0;
};
