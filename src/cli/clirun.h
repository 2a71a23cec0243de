#pragma once
// What every command of ppmscope-cli that talks to the sensor shares: requests on an open
// Line, carried out step by step from the event loop; results to standard output, the one
// line of an error (what went wrong and what to do) to standard error; finished() gives the
// exit status. Each family of commands is a class of its own: CliRead (cliread.h), CliGetSet
// (cligetset.h: param and address), CliScan (cliscan.h).
#include "clioptions.h"
#include "clioutput.h"
#include "transaction.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

class Line;

class CliRun : public QObject {
    Q_OBJECT
public:
    CliRun(const CliOptions& options, Line* line, const QString& portName,
           QObject* parent = nullptr);

    void start();
    // SIGINT or SIGTERM: a repeated read ends with its summary; anything else ends at once.
    // What the line settles within InterruptGraceMs still counts; then the run ends whether
    // the line is idle or not (a peer that floods the line keeps it busy), and at once on a
    // second signal.
    void interrupt();
    static constexpr int InterruptGraceMs = 500;

signals:
    void finished(int status);

protected:
    using Step = std::function<void(const Transaction&)>;
    // The command's first step.
    virtual void begin() = 0;
    // The first signal, while the command runs: by default it ends at once, interrupted.
    virtual void interrupted();
    // The command has ended: whatever it keeps going stops.
    virtual void stopped() {}

    void send(const QByteArray& request, Step then);
    // Output: rows of transactions wait for printRows(); anything else written first prints
    // them, so the order is kept.
    void print(const QByteArray& bytes);
    void printRecord(const Transaction& t);
    void printRows();
    void tell(const QString& text); // to stderr, after the rows
    void fail(int status, const QString& message);
    void done(int status);
    // The exit status a transaction's verdict gives, and the line that explains a failure.
    int statusOf(const Transaction& t) const;
    QString problem(const Transaction& t) const;
    // Two whole answers to one request from one address.
    static QString sharedAddressText(int address);

    QByteArray readRequest(int address, int function, int start, int count) const;
    QByteArray writeRequest(int address, int reg, int value) const;

    CliOptions o_;
    Line* line_;
    QString portName_;
    // The worst status of a repeated read; a second answer makes it a bad reply.
    int worstStatus_ = 0;

private:
    void onCompleted(quint64 ticket, const Transaction& t);
    // A second answer to one of ours (two sensors at one address), or a late one.
    void onExtra(quint64 ticket, const Transaction& t);
    void onLate(const Transaction& t);
    void write(const QByteArray& bytes);
    void finish();
    // The interrupt's grace is over, or a second signal came: the run ends as it stands.
    void endNow();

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
};
