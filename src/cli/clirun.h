#pragma once
// One command of ppmscope-cli carried out on an open Line, step by step from the event loop.
// Results go to standard output, the one line of an error (what went wrong and what to do) to
// standard error; finished() gives the exit status.
#include "clioptions.h"
#include "clioutput.h"
#include "linesetup.h"
#include "trafficstats.h"
#include "transaction.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>

class BusScan;
class Line;
class LostLine;
struct ScanFinding;

class CliRun : public QObject {
    Q_OBJECT
public:
    CliRun(const CliOptions& options, Line* line, const QString& portName,
           QObject* parent = nullptr);

    // The scan and identify commands' scanner, on the same line.
    void setBusScan(BusScan* scan);
    // A lost line during read: reported once, reopened, then the reading goes on.
    void setLineKeeper(LostLine* keeper) { keeper_ = keeper; }
    // The line's setup, for the [[line]] block scan --format gateway writes.
    void setLineSetup(const LineSetup& setup) { setup_ = setup; }

    void start();
    // SIGINT or SIGTERM: a repeated read ends with its summary; anything else ends at once.
    // What the line settles within InterruptGraceMs still counts; then the run ends whether
    // the line is idle or not (a peer that floods the line keeps it busy), and at once on a
    // second signal.
    void interrupt();
    static constexpr int InterruptGraceMs = 500;

signals:
    void finished(int status);

private:
    using Step = std::function<void(const Transaction&)>;
    void send(const QByteArray& request, Step then);
    void onCompleted(quint64 ticket, const Transaction& t);
    // A second answer to one of ours (two sensors at one address), or a late one.
    void onExtra(quint64 ticket, const Transaction& t);
    void onLate(const Transaction& t);
    // Output: rows of transactions wait for printRows(); anything else written first prints
    // them, so the order is kept.
    void print(const QByteArray& bytes);
    void write(const QByteArray& bytes);
    void printRecord(const Transaction& t);
    void printRows();
    void tell(const QString& text); // to stderr, after the rows
    void fail(int status, const QString& message);
    void done(int status);
    void finish();
    // The interrupt's grace is over, or a second signal came: the run ends as it stands.
    void endNow();
    // The exit status a transaction's verdict gives, and the line that explains a failure.
    int statusOf(const Transaction& t) const;
    QString problem(const Transaction& t) const;

    void readNext();
    void summarize();
    void paramGet();
    void paramSet();
    void addressGet();
    void addressSet();
    void scanBus(bool identify);
    void printFinding(const ScanFinding& finding);
    void scanFinished(bool cancelled);

    QByteArray readRequest(int address, int function, int start, int count) const;
    QByteArray writeRequest(int address, int reg, int value) const;

    CliOptions o_;
    LineSetup setup_;
    Line* line_;
    QString portName_;
    TransactionPrinter writer_;
    QHash<quint64, Step> steps_;
    bool ended_ = false;
    bool finished_ = false; // finished() was emitted
    QTimer interruptGrace_;
    int finalStatus_ = 0;
    QList<Transaction> unprinted_; // rows waiting for printRows()
    bool lateTold_ = false;        // the advice on a late reply is given once
    // The last request of ours answered, and the address its answer named (0: not ok).
    quint64 answeredTicket_ = 0;
    int answeredAddress_ = 0;

    // read
    QTimer pause_;
    int readsDone_ = 0;
    int worstStatus_ = 0;
    QMap<QString, int> verdictCounts_;
    // Within 1 % in a fixed size, however long --repeat 0 runs.
    LogHistogram replyTimes_;
    LostLine* keeper_ = nullptr;

    // scan, identify
    BusScan* scan_ = nullptr;
    bool identifying_ = false;
};
