#pragma once
// The real window on the real serial back end, opened on a given device, with the
// counters and hooks the benchmarks read. Nothing here changes what the window does:
// the serial control only counts the frames it hands to the line.
#include "frmmain.h"
#include "mainwindow.h"
#include "qtserialcontrol.h"
#include "ui_frmmain.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

// Counts every frame the handlers send and when the last one went out.
class CountingSerialControl : public QtSerialControl {
public:
    using QtSerialControl::QtSerialControl;
    bool write(const QByteArray& bytes) override;
    QByteArray take() override;

    long framesSent = 0;
    qint64 lastSendNs = 0;  // when the last frame was handed over
    qint64 lastInputNs = 0; // when the received bytes were last taken
};

// Message boxes that never block: a benchmark that provokes one has gone wrong, so
// they are only collected and printed.
class CollectingBoxes : public MessageBoxes {
public:
    void show(const QString& text, MsgIcon icon, const QString& title) override;
    bool isOpen() const override { return false; }
    void dismiss(const QString&) override {} // none stays open
    QStringList texts;
};

class WindowRig {
public:
    // Writes comm.set for COM1 at baud (9600 when 0), maps COM1 to device for this run,
    // builds the window as start-up does, opens the port and shows the window (unless
    // show is false: then nothing is painted, which tells what painting costs).
    bool open(const QString& device, int baud, QString* error, bool show = true);
    // The operator's area in the main window, as the program shows it (menu bar, status bar,
    // traffic capture), before open(); with monitor, the traffic monitor open beside it.
    void useMainWindow(bool monitor) {
        mainWindow_ = true;
        monitor_ = monitor;
    }

    FrmMain& window() { return *area_; }
    Ui::frmMain& widgets() { return area_->widgets(); }
    CountingSerialControl& serial() { return *serial_; }
    CollectingBoxes& boxes() { return boxes_; }

    // True when the window's receive log holds a query reply for two registers and
    // txtValue_0 shows its first register, i.e. this reply was decoded into the display.
    bool replyDecoded() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<CountingSerialControl> serial_;
    CollectingBoxes boxes_;
    std::unique_ptr<FrmMain> window_; // without the main window
    std::unique_ptr<MainWindow> main_;
    FrmMain* area_ = nullptr;
    bool mainWindow_ = false;
    bool monitor_ = false;
};

class SimServer;

// Where one transaction's time goes, ns each; filled when the sensor is known.
struct Phases {
    // Transactions whose stamps came in order; the others are left out of the split.
    std::vector<qint64> clickToSend;    // the handler up to handing the frame over
    std::vector<qint64> sendToRequest;  // until the sensor has read the request
    std::vector<qint64> requestToReply; // the sensor's work, pacing and latency
    std::vector<qint64> replyToInput;   // reply written until the OnComm handler reads it
    std::vector<qint64> inputToDecoded; // the rest of the OnComm handler
};

struct LoopResult {
    std::vector<qint64> samples; // click to decoded, ns, warm-up left out
    double wallSeconds = 0;      // from the first measured click to the last decode
    int lost = 0;                // clicks with no reply within the timeout
    int wrong = 0;               // replies whose decode did not reach txtValue_0
    int otherEvents = 0;         // OnComm events other than Receive
    QString failure;             // set when the run could not go on
    Phases phases;
};

// Clicks "单次" count + warmup times, each click queued on the event loop as soon as
// the previous reply is decoded; times each from just before the click to the end of
// the window's OnComm handling of the reply.
// With sensor given (same process), each transaction is also split into Phases.
LoopResult clickOnceLoop(WindowRig& rig, int count, int warmup, SimServer* sensor = nullptr,
                         int replyTimeoutMs = 1000);
