#pragma once
// Finds the sensors on a line: for each baud rate and each bus address of a plan it sends the
// measurement query (function 3, start 0, two registers) through the Line and reports every
// address that answers, at the baud it answered at. The identify plan asks a
// sensor alone on the line for its address (the address read to 250) at each baud instead.
//
// - Event driven: start() returns at once; found(), progress() and finished() come from the
//   event loop. cancel() lets the try on the line end (at most its timeout), then finishes.
// - The scan holds the line while it runs: each try asks the line for its baud, and the line
//   is given back at the settings it had before. A baud the line refuses is skipped (its
//   tries count as done) and named in skippedBauds().
// - Each try is listened to for a second answer as long as its own timeout after the first
//   (LineRequest::secondAnswerMs), so two sensors at one address are caught even when the
//   second answers as a frame of its own some time after the first; that marks the address.
// - A try is reported once the line has settled after it. A reply that comes after the try's
//   timeout, while the line waits out its late guard, is the line's late transaction with the
//   try's own ticket: it is reported under the address it answers, marked late (a sensor is
//   there, slower than the timeout: raise it), never as an answer to the next address.
// - Framings: each rate is tried in each framing of the plan (8N1, 8E1, ...), the framings
//   inside the rate; a sensor answers only at its own.
// - Time: a silent try costs its timeout and the line's late guard after it (by default the
//   try's own timeout); an answered one its reply and the listening for a second answer (the
//   try's timeout) or the line's turnaround gap where that is longer, so the whole scan takes at
//   most tries x (timeout + guard) with the default guard, and msLeft() counts that. Noise in the
//   guard restarts it (at most Line::LateGuardBound guards), which only a noisy line pays.
// - The identify plan stops at the first clean answer: a lone sensor has one baud.
// - Every transaction is published on the line's feed with the scan's origin, so the traffic
//   monitor, the statistics and the recorder see the scan like any other traffic.
// - An answer that is not clean (bad CRC, another address, an exception, a part of a frame)
//   is reported too, marked doubtful: two sensors at one address or a sensor at a near baud
//   answer like that, and a technician needs to know about them.
#include "lineframing.h"
#include "reading.h"
#include "transaction.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QtGlobal>
#include <optional>

class Line;

struct ScanPlan {
    int fromAddress = 1;
    int toAddress = 35;
    QList<qint32> bauds{4800, 9600, 14400, 19200};
    // Each rate is tried in each of these framings; empty: the line's own.
    QList<LineFraming> framings;
    int timeoutMs = 0; // 0: derived from the baud and framing
    int retries = 0;
};

// Request + reply frame times at that baud and framing plus a margin for the sensor and the OS.
int derivedScanTimeoutMs(qint32 baud, const LineFraming& framing = {});

struct ScanFinding {
    quint8 address = 0; // the address asked (a scan) or reported by the sensor (identify)
    qint32 baud = 0;
    LineFraming framing;    // the framing the answer came in
    std::optional<int> co2; // ppm, a clean measurement reply only
    double replyMs = 0;
    Verdict verdict = Verdict::NoReply;
    bool doubtful = false;     // something answered, but not cleanly
    bool secondAnswer = false; // two whole answers to one request: two sensors at the address
    // The answer came only after the try's timeout (while the line waited out its late
    // guard): a sensor is at this address but slower than the timeout. Also doubtful.
    bool late = false;
    QByteArray request, reply;
};

class BusScan : public QObject {
    Q_OBJECT
public:
    explicit BusScan(Line* line, QObject* parent = nullptr);
    ~BusScan() override;

    // The rate of the tries on a line whose rate is set elsewhere (a raw network line): each
    // address is asked once, and the findings carry this rate.
    static constexpr qint32 NoRate = 0;
    // How many tries start(plan) makes on the line as it is now (before any retry).
    int plannedTries(const ScanPlan& plan) const;
    // The rates a plan's tries use on this line: the plan's, or NoRate alone.
    QList<qint32> baudsToTry(const QList<qint32>& bauds) const;

    // False when another part holds the line (nothing starts).
    bool start(const ScanPlan& plan);
    // A single sensor alone on the line: the address read sent to address 250 at each baud.
    bool startIdentify(const QList<qint32>& bauds, int timeoutMs = 0);
    void cancel();
    bool running() const;
    int triesDone() const;
    int triesTotal() const;
    // At most what the tries left take: each (timeout + late guard) x (1 + retries), the guard
    // being the line's (Line::lateGuardMs()) or, by default, the try's own timeout.
    qint64 msLeft() const;
    QList<ScanFinding> findings() const;
    QList<qint32> skippedBauds() const { return skipped_; }

signals:
    void found(const ScanFinding& finding);
    void progress(int done, int total, qint64 msLeft);
    void finished(bool cancelled);

private:
    struct Try {
        qint32 baud = 0;
        quint8 address = 0;
        QByteArray request;
        int timeoutMs = 0;
        LineFraming framing;
    };

    bool begin(QList<Try> tries, int retries, bool identify);
    void sendNext();
    void onCompleted(quint64 ticket, const Transaction& t, int attempts);
    void onExtra(quint64 ticket);
    void onSettled(quint64 ticket);
    void onPublished(const Transaction& t);
    qint64 tryMs(int timeoutMs) const;
    ScanFinding findingOf(const Try& attempt, const Transaction& t) const;
    void end(bool cancelled);

    Line* line_;
    QList<Try> tries_;
    int next_ = 0;
    int done_ = 0;
    quint64 ticket_ = 0;
    bool completed_ = false; // the try on the line has had its last attempt judged
    bool running_ = false;
    bool cancelled_ = false;
    bool identify_ = false;
    int retries_ = 0;
    std::optional<ScanFinding> unsettled_; // the try's finding, reported once the line settled
    bool stopAfterSettle_ = false;
    QList<ScanFinding> findings_;
    // The scan's tickets and the tries they asked: the line may publish a reply late for an
    // earlier try (its sensor answering its backlog), and it belongs to that try's address.
    QHash<quint64, int> tryOfTicket_;
    QList<qint32> skipped_;
};
