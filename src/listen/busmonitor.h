#pragma once
// Listens to a bus and publishes what it hears as transactions: the listening line's bytes
// go to the framer (frames by silence and by CRC), its frames to the pairer (requests with
// their replies), and every transaction to the feed every view of the traffic already reads
// (monitor, statistics, recording, command line). Sends nothing: it has only a ListeningLine.
#include "heardpairer.h"
#include "listeningline.h"
#include "quietclock.h"
#include "rtuframer.h"
#include "transactionfeed.h"

#include <QObject>
#include <QTimer>

class Transport;

class BusMonitor : public QObject {
    Q_OBJECT
public:
    // The control must be open; it is only listened to.
    explicit BusMonitor(Transport* port, QObject* parent = nullptr);
    // Listens through a Line, held for it from start() to stop() (ListeningLine).
    explicit BusMonitor(Line* line, QObject* parent = nullptr);
    ~BusMonitor() override;

    // The framing the silences are measured in; by default from the line's own settings.
    void setTiming(const LineTiming& timing) { framer_.setTiming(timing); }
    void setReplyTimeoutMs(int ms) { pairer_.setTimeoutMs(ms); }
    int replyTimeoutMs() const { return pairer_.timeoutMs(); }

    bool start();
    // Stops listening; a request still waiting is judged with what came.
    void stop();
    bool listening() const { return line_.listening(); }

    TransactionFeed& feed() { return feed_; }
    // Bytes no frame holds or no request asked for, and what the control gave up.
    quint64 noiseBytes() const;
    quint64 framesHeard() const { return pairer_.framesHeard(); }

signals:
    void noise(int bytes);

private:
    void connectParts();
    void onHeard(const QByteArray& bytes, WireTime at);
    void onFrame(const HeardFrame& frame);
    void onSilence();
    void onDeadline();
    void armDeadline();

    ListeningLine line_;
    RtuFramer framer_;
    HeardPairer pairer_;
    TransactionFeed feed_;
    QuietClock silence_;
    QTimer deadline_;
    quint64 noiseSeen_ = 0;
    quint64 droppedAtStart_ = 0;
};
