#pragma once
// One serial line and everything that talks on it: the transport, the one request queue,
// the reply timeout, the judging and the feed of finished transactions. Every client (the
// operator's window, the bus tools, the multi-sensor poll, the command line) submits its
// requests here and hears of them on the feed or through completed(); nothing else writes to
// the transport.
//
// - One request on the wire at a time. Requests queue in order; while a client holds the
//   line (hold()), only that client's requests go out and the others wait.
// - The line takes bytes as the port reads them (bytesArrived; the port raises no receive
//   events of its own), and judges a request as its bytes arrive: it ends as soon as a whole
//   frame answers it (ok or an exception), otherwise at its timeout with what came judged as
//   it is. Noise ahead of an answer costs only the noise (counted in the reading's stray
//   bytes).
// - After a request ends, the next one waits for the line to be quiet:
//   - after an answer, for the inter-frame gap (3.5 characters at the line's rate and
//     framing, 1.75 ms above 19200) or the turnaround gap the line was given (setGuardMs), on
//     every line, a virtual one with an unpaced peer included; bytes that came with the answer
//     or come in that gap are judged against the same request: a second
//     whole answer is published as an extra answer (two sensors at one address), anything else
//     is line noise;
//   - after a timeout, for the late guard: the line must be silent that long (by default one
//     reply timeout, as libmodbus waits before it flushes). Bytes in the guard start it again,
//     up to LateGuardBound guards in all, after which what came is line noise and the line goes
//     on. A whole answer to the timed-out request in that time is published as late for its own
//     request (Transaction::late) and ends the guard; so a late reply is never taken for the
//     next request's answer. A reply later than timeout + guard cannot be told from an answer.
//   - a request that asks for it (LineRequest::secondAnswerMs) is listened for longer after its
//     answer: a second whole answer then is an extra answer too. A second answer that answers
//     an earlier request left without one (its sensor was held up, and answers its backlog in
//     order) is published as late for that request, not as an extra answer.
// - Work per arriving byte is bounded: the bytes kept for judging are bounded (the oldest,
//   which no frame can start at any more, are counted as noise), and so is every wait.
// - Bytes that come with no request pending are line noise: counted, never judged as frames;
//   while a bus monitor listens through the line (setListened), they are handed on as heard.
// - At open, what waits on the line is dropped first.
// - A request may carry its own timeout, retries and line settings (a bus tool trying other
//   rates); settings are put on the line right before the request goes out, and release()
//   puts back the settings that were in effect when the client took hold, and checks them.
// - A lost device ends the request on the line and every queued one with no reply.
// - Local echo (setEcho): a two-wire adapter that hears itself returns the request's own bytes
//   ahead of the answer. The first whole copy of the request that comes back in an attempt is
//   the adapter's when any of these holds; it is then dropped, counted (echoBytes(), the
//   transaction's echoBytes) and never judged:
//   - echo is on, or the line has heard the adapter echo (under off too: off says what to
//     expect until the line shows otherwise);
//   - the request is no write (a read, an address request): its answer has another shape, so
//     its copy can never be its answer, whatever the setting. This is how auto finds the echo
//     (echoFound(), once per opening of the line); a clean answer with no copy ahead of it
//     tells auto and off that the adapter does not echo;
//   - it is a function 6 write, whose right answer is byte for byte the request, and the line
//     does not know yet that the adapter is silent: the copy is the adapter's when it was whole
//     sooner than a sensor's answer could be, i.e. within the answer's own wire time after the
//     request was handed to the driver, plus the request's wire time on a real serial device
//     (a pseudo-terminal carries the request at once). Auto then knows the adapter echoes.
//   A write's copy counts as its answer only when it came later than that, or when the line
//   knows the adapter does not echo. Before the adapter is known (auto or off), a frame that
//   answers the write right behind such a late copy (an adapter that held its echo up) shows
//   the copy was the adapter's after all; on a wire the line times, the copy is listened
//   behind for SecondAnswerMinMs and as long as it took before it is believed. Where the wire
//   is not the tool's to time (a network line, a double in memory) a write's copy is its answer
//   until auto has heard a read's echo; an adapter behind a device server wants echo on. After
//   the echo, the answer is judged as on any line: a write nobody answers is no reply, a
//   refusal is the exception.
#include "lineecho.h"
#include "lineframing.h"
#include "origin.h"
#include "quietclock.h"
#include "transaction.h"
#include "transactionfeed.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class Transport;

struct LineRequest {
    QByteArray bytes; // a whole request frame, CRC included
    Origin origin = Origin::Cli;
    Purpose purpose;
    int timeoutMs = 0; // 0: the line's
    int retries = 0;   // further attempts when an attempt gets no answer
    QString settings;  // "19200,N,8,1" to put on the line first; empty: as it is
    // After a whole answer, listen this long at least (and at least as long as the answer
    // took) for a second one: two sensors at one address. 0: the inter-frame gap only, as a
    // poll does. Line::SecondAnswerMinMs is the least a request asked once should use.
    int secondAnswerMs = 0;
    // Not empty: a newer request of the same origin and key replaces this one while it waits
    // in the queue (in its place there), so a client that repeats itself (a poll) never piles
    // requests up. One that went out is never replaced.
    QString coalesceKey;
};

class Line : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 1000;
    // The quiet wait after a timeout ends at the latest after this many guards.
    static constexpr int LateGuardBound = 3;
    static constexpr int SecondAnswerMinMs = 50;

    explicit Line(Transport* port, QObject* parent = nullptr);
    ~Line() override;

    Transport* port() const { return port_; }
    TransactionFeed& feed() { return feed_; }

    void setTimeoutMs(int ms) { timeoutMs_ = qMax(1, ms); }
    int timeoutMs() const { return timeoutMs_; }
    // The silence the line waits for after a timeout before the next request; -1 (default):
    // the timed-out request's own timeout.
    void setLateGuardMs(int ms) { lateGuardMs_ = ms < 0 ? -1 : ms; }
    int lateGuardMs() const { return lateGuardMs_; }
    // The turnaround gap: the quiet after an answer before the next request, for every
    // client; -1 (default): the inter-frame gap, 3.5 characters of the line's framing; 0:
    // none, the next request goes as the answer is in (a port in memory).
    void setGuardMs(int ms) { guardMs_ = ms < 0 ? -1 : ms; }
    int guardMs() const { return guardMs_; }
    // Whether the adapter returns the request's own bytes ahead of the answer.
    void setEcho(LineEcho echo) { echo_ = echo; }
    LineEcho echo() const { return echo_; }
    // The adapter has returned a request's own bytes since the line was opened.
    bool echoHeard() const { return heard_ == Heard::Echo; }
    // The request bytes dropped as the adapter's echo, over the line's life.
    quint64 echoBytes() const { return echoBytes_; }

    // Queues a request; returns its ticket, from 1 (the ticket of the request it replaced, by
    // its coalescing key). It goes out from the event loop, never inside this call.
    quint64 submit(const LineRequest& request);
    quint64 submit(const QByteArray& bytes, Origin origin = Origin::Cli, Purpose purpose = {});
    // Drops the queued requests of one origin (the one on the wire ends as usual); returns
    // how many. Nothing is published for them.
    int cancelQueued(Origin origin);
    // Whether a request of this origin is on the wire or queued.
    bool pending(Origin origin) const;
    bool busy() const;
    // A request is on the wire, waiting for its answer.
    bool onWire() const { return phase_ == Phase::OnWire; }
    int queued() const { return int(queue_.size()); }

    // Takes the line for one client: the others' requests wait until release(). False when
    // another client holds it.
    bool hold(Origin who);
    // Gives the line back, with the settings it had when hold() was taken put back and read
    // back; false when they could not be (the line keeps what it has, and lineProblem()).
    bool release(Origin who);
    Origin holder() const { return holder_; }
    bool held() const { return holder_ != Origin::None; }
    // The settings the line had when the present holder took it.
    QString settingsBeforeHold() const { return settingsBefore_; }

    quint64 noiseBytes() const { return noiseBytes_; }
    // While a bus monitor listens through this line (it holds the line and sends nothing), the
    // bytes that come with no request pending are handed on as heard, not counted as noise.
    void setListened(bool on) { listened_ = on; }
    bool listened() const { return listened_; }

signals:
    // Bytes that came with no request pending while the line is listened to, read at `at`.
    void heard(const QByteArray& bytes, WireTime at);
    // The request's last attempt, judged; attempts counts the first one too.
    void completed(quint64 ticket, const Transaction& transaction, int attempts);
    // A second whole answer to an answered request (also published on the feed).
    void extraAnswer(quint64 ticket, const Transaction& transaction);
    // The request's line has settled after it (its extra or late answers are in): the next
    // request may go.
    void settled(quint64 ticket);
    // Nothing on the wire, nothing queued, the line quiet.
    void idle();
    void holderChanged(Origin holder);
    // Bytes that belonged to no request, or that the port's input bound gave up (counted in
    // noiseBytes()).
    void noise(int bytes);
    // With echo auto: the adapter was heard returning a request's own bytes, once per opening.
    void echoFound();

private:
    struct Pending {
        quint64 ticket = 0;
        LineRequest request;
        int attempt = 0;
        WireTime sentAt; // the last attempt's request handed to the driver
    };
    enum class Phase { Free, OnWire, AfterAnswer, AfterTimeout };

    void scheduleNext();
    void startNext();
    void sendAttempt();
    void onLost();
    int bytesWaiting();
    void onOpenChanged(bool open);
    void takeBytes();
    void keepBounded();
    void evaluate();
    void onTimeout();
    void onQuiet();
    void endAttempt(Reading reading, const QByteArray& reply, const QByteArray& trailing);
    void enterAfterAnswer(const QByteArray& after);
    void enterAfterTimeout();
    void waitQuiet();
    void settle();
    bool takeLateAnswer();
    void publishFurtherAnswers();
    void endAfter(bool startNow = true);
    void failQueued();
    void countNoise(int bytes);
    void takeEcho();
    void noteEcho(); // the adapter was heard echoing
    void endHold();
    bool copyIsEcho() const;
    qint64 soonestAnswerUs() const; // a write's answer cannot be whole sooner after sending
    qint64 guardUs() const;         // the turnaround gap, by default 3.5 characters
    qint64 lateGuardUs() const;     // the silence wanted after a timeout
    qint64 characterUs() const;     // one character at the line's rate and framing
    std::optional<LineSettings> portSettings() const; // the port's settings() parsed
    Transaction transactionOf(const Pending& p, const Reading& reading, const QByteArray& reply,
                              bool late, bool extra) const;

    Transport* port_;
    mutable QString settingsText_; // what portSettings() parsed last
    mutable std::optional<LineSettings> parsedSettings_;
    mutable bool settingsParsed_ = false;
    TransactionFeed feed_;
    QTimer timeout_;
    QuietClock quiet_; // the silence after an answer or a timeout, to the microsecond
    int timeoutMs_ = DefaultTimeoutMs;
    int lateGuardMs_ = -1;
    int guardMs_ = -1;
    LineEcho echo_ = LineEcho::Auto;
    // What the line has shown of its adapter since it was opened.
    enum class Heard { Nothing, Echo, Silent };
    Heard heard_ = Heard::Nothing;
    bool echoTaken_ = false; // the present attempt's copy of the request came and was decided
    int attemptEcho_ = 0;    // the present attempt's bytes dropped as echo
    // The present write's copy was taken for its answer before the adapter was known: a
    // second copy behind it shows that the first was the adapter's.
    bool copyUnsure_ = false;
    bool copyTimed_ = false; // and the line times its wire: the copy waits for what follows
    bool holding_ = false;   // the copy waits, the request stays on the wire
    quint64 echoBytes_ = 0;

    QList<Pending> queue_;
    quint64 nextTicket_ = 1;
    bool nextScheduled_ = false;

    Phase phase_ = Phase::Free;
    Pending current_; // on the wire, or the one just ended while the line settles
    QByteArray collected_;
    WireTime sentAt_;
    WireTime lastRead_;
    bool wentOut_ = false; // the present attempt's request was handed to the driver
    // While the line settles (monotonic microseconds): the least it listens after an answer,
    // the silence it wants after the last byte, and the latest it goes on whatever comes.
    qint64 listenUntilUs_ = 0;
    qint64 quietForUs_ = 0;
    qint64 settleBoundUs_ = 0;
    // Requests that timed out and are still owed an answer, oldest first: a sensor that was held
    // up (a stopped process, a busy gateway) answers its backlog in order, and those answers
    // are late, not a second sensor's. Cleared once an answer settles with nothing behind it.
    QList<Pending> owed_;

    Origin holder_ = Origin::None;
    QString settingsBefore_;
    QString settingsPut_; // what the line last put for a request that asked for settings
    quint64 noiseBytes_ = 0;
    bool listened_ = false;
    quint64 droppedSeen_ = 0; // the port's droppedInput() already counted as noise
};
