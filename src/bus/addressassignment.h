#pragma once
// Moves one sensor to a new bus address without ever putting two sensors on one address.
// On an RS-485 line every sensor hears every frame; a change onto an address that is taken
// makes two sensors answer at once and garbles the bus until one of them is unplugged. So the
// change is made only after checking, and checked afterwards:
//
//   0  the sensor answers at its present address (the measurement query)
//   1  nothing answers at the new address: any answer there, even a garbled one, refuses
//   2  the address change, the very frame the operator window's 执行 sends
//   3  the sensor answers at the new address
//   4  it no longer answers at the old one
//
// A clean answer at an address is believed only once the line has stayed quiet for a while
// after it: a second sensor at the same address may answer right behind the first instead of
// over it, and both would move with the change.
//
// Steps 3 and 4 run whatever step 2 got back: a lost acknowledgement does not mean the change
// did not take, and an acknowledgement does not mean it did. Event driven on the Line, which
// it holds while it runs: start() returns at once, every step is reported as it starts and as
// it ends, and the result comes last. Every frame goes out on the line's feed, so the recorder
// writes the change with its old and new address (the old one learnt from step 0's answer) and
// the verification around it.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

class Line;
struct Transaction;

enum class AssignStep {
    CheckPresent = 0,
    CheckTargetFree = 1,
    SendChange = 2,
    CheckNewAddress = 3,
    CheckOldAddress = 4,
};

enum class StepOutcome {
    Started,
    Passed,
    Failed,
};

enum class AssignResult {
    Changed,       // answers at the new address only
    Refused,       // something answers at the new address already: nothing was sent
    Ignored,       // the sensor stayed at its old address
    AnswersAtBoth, // something answers at both addresses
    NoAnswer,      // the sensor answers at neither (or was not there to begin with)
    Garbled,       // the answer at the present address is not clean (two sensors on it?):
                   // nothing was sent
    Cancelled,
};

struct AssignmentPlan {
    int fromAddress = 1;    // 1..247: the sensor's present address
    int toAddress = 2;      // 1..35, as the window's 执行 allows
    qint32 baud = 0;        // the sensor's baud; 0: the line as it is set
    qint32 restoreBaud = 0; // put the line back to this afterwards; 0: to the settings it had
    int timeoutMs = 500;    // per try: a silent address is only believed after this
    int retries = 1;        // extra tries before an address counts as silent
};

// The address change request: present address, 06, register 0B00, the new address, CRC.
QByteArray addressChangeRequest(quint8 present, quint8 target);
// The measurement query (two registers from 0) at an address.
QByteArray presenceQuery(quint8 address);

QString assignStepName(AssignStep step);
QString assignResultText(AssignResult result);

class AddressAssignment : public QObject {
    Q_OBJECT
public:
    explicit AddressAssignment(Line* line, QObject* parent = nullptr);
    ~AddressAssignment() override;

    // Starts the sequence; false with a reason for people when the plan is not valid or one
    // is running already.
    bool start(const AssignmentPlan& plan, QString* error = nullptr);
    // Stops after the try on the line; nothing more is sent.
    void cancel();
    bool running() const { return running_; }
    AssignmentPlan plan() const { return plan_; }

signals:
    void step(AssignStep step, StepOutcome outcome, const QString& text);
    void finished(AssignResult result, const QString& text);

private:
    // What one address said over all its tries.
    struct Heard {
        bool clean = false;    // an ok reply
        bool anything = false; // any byte at all
        QString verdicts;      // what came, for the text
        int co2 = -1;
    };

    void ask(AssignStep step, const QByteArray& request);
    void submit();
    void onCompleted(quint64 ticket, const Transaction& t, int attempts);
    void onExtra(quint64 ticket);
    void lingered(quint64 ticket);
    void stepEnded(const Heard& heard, const Transaction& t);
    void report(StepOutcome outcome, const QString& text);
    void end(AssignResult result, const QString& text);

    Line* line_;
    AssignmentPlan plan_;
    bool running_ = false;
    bool cancelled_ = false;
    AssignStep step_ = AssignStep::CheckPresent;
    QByteArray request_;
    quint64 ticket_ = 0;
    int tries_ = 0;
    Heard heard_;
    Transaction* last_ = nullptr; // the step's last transaction while the line settles
    bool answersAtNew_ = false;
};
