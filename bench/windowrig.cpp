#include "windowrig.h"

#include "line.h"

#include "mainwindow.h"
#include "measure.h"
#include "portmap.h"
#include "portsetup.h"
#include "simserver.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>

bool CountingSerialControl::write(const QByteArray& bytes) {
    ++framesSent;
    lastSendNs = monotonicNs();
    return QtSerialControl::write(bytes);
}

QByteArray CountingSerialControl::take() {
    lastInputNs = monotonicNs();
    return QtSerialControl::take();
}

void CollectingBoxes::show(const QString& text, MsgIcon, const QString&) {
    texts << text;
    std::fprintf(stderr, "message box: %s\n", qPrintable(text));
}

bool WindowRig::open(const QString& device, int baud, QString* error, bool show) {
    if (!dir_.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    const QString commSet = dir_.filePath(QStringLiteral("comm.set"));
    QFile file(commSet);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QStringLiteral("1,%1\r\n").arg(baud > 0 ? baud : 9600).toLatin1()) < 0) {
        *error = QStringLiteral("cannot write %1").arg(commSet);
        return false;
    }
    file.close();

    // The host's own serial devices play no part here.
    auto map = std::make_shared<PortMap>([] { return QStringList(); });
    map->setOverride(1, device);
    serial_ = std::make_unique<CountingSerialControl>(map);
    area_ = new FrmMain(serial_.get(), &boxes_);
    if (mainWindow_)
        main_ = std::make_unique<MainWindow>(area_, nullptr);
    else
        window_.reset(area_);
    area_->connectHandlers(commSet);
    Form_Load(area_->form(), commSet);
    if (!serial_->portOpen().value_or(false) || !area_->form().state.CommReady) {
        *error = QStringLiteral("the window did not open %1").arg(device);
        return false;
    }
    // An unpaced sensor is read as libmodbus reads it, with no gap after an answer: what is
    // measured is the window's own time. (The tool keeps 3.5 characters after every answer.)
    if (baud <= 0) area_->line().setGuardMs(0);
    if (show) {
        if (main_) {
            main_->show();
            if (monitor_) main_->showMonitor();
        } else {
            window_->show();
        }
    }
    QCoreApplication::processEvents();
    return true;
}

bool WindowRig::replyDecoded() const {
    // Read as the handlers see the controls: the widgets follow at the end of the frame.
    const Controls& c = area_->form().ui;
    // The receive log reads " 01 03 04 HH LL ..": fromHex skips the blanks.
    const QByteArray reply = QByteArray::fromHex(c.txtState->text().toLatin1());
    if (reply.size() != 9 || reply[1] != 3 || reply[2] != 4) return false;
    const int value = uint8_t(reply[3]) * 256 + uint8_t(reply[4]);
    return c.txtValue.at(0)->text() == QString::number(value);
}

LoopResult clickOnceLoop(WindowRig& rig, int count, int warmup, SimServer* sensor,
                         int replyTimeoutMs) {
    LoopResult result;
    result.samples.reserve(std::size_t(count));
    QPushButton* button = rig.widgets().comDoOnce;
    CountingSerialControl& serial = rig.serial();

    QEventLoop loop;
    QObject context;
    // One timer for the whole run: restarting a timer at every click would add its own
    // cost to every transaction measured.
    QTimer watchdog;
    watchdog.setInterval(std::max(10, replyTimeoutMs / 4));

    int done = 0; // transactions finished, warm-up included
    bool waiting = false;
    qint64 clickNs = 0;
    qint64 firstNs = 0;
    qint64 lastNs = 0;

    // Stamped in the sensor's thread.
    std::atomic<qint64> requestNs{0};
    std::atomic<qint64> replyNs{0};
    if (sensor) {
        QObject::connect(
            sensor, &SimServer::requestSeen, &context, [&] { requestNs = monotonicNs(); },
            Qt::DirectConnection);
        QObject::connect(
            sensor, &SimServer::replySent, &context, [&] { replyNs = monotonicNs(); },
            Qt::DirectConnection);
    }

    Line& line = rig.window().line();
    std::function<void()> click = [&] {
        if (done == warmup) firstNs = monotonicNs();
        clickNs = monotonicNs();
        waiting = true;
        button->click();
        // The request waits in the line's queue; it goes out from the event loop.
        if (!line.pending(Origin::Operator)) {
            result.failure = QStringLiteral("the click sent no frame (%1)")
                                 .arg(rig.boxes().texts.value(rig.boxes().texts.size() - 1));
            loop.quit();
        }
    };
    auto next = [&] {
        if (done == count + warmup) {
            loop.quit();
            return;
        }
        QMetaObject::invokeMethod(&context, click, Qt::QueuedConnection);
    };

    // Made after connectHandlers, so it runs after the window's own OnComm handler on its
    // control: by then the reply has been read, logged and decoded.
    CommControl* windowControl = rig.window().form().MSComm1;
    QObject::connect(windowControl, &CommControl::onComm, &context, [&, windowControl] {
        const qint64 now = monotonicNs();
        if (windowControl->commEvent().value_or(0) != CommControl::Receive) {
            ++result.otherEvents;
            return;
        }
        if (!waiting) return;
        waiting = false;
        if (done >= warmup) {
            result.samples.push_back(now - clickNs);
            lastNs = now;
            // The sensor stamps "reply written" just after its write, so the window may
            // have read the reply first; such a transaction is left out of the split.
            if (sensor && replyNs >= requestNs && requestNs >= serial.lastSendNs) {
                Phases& p = result.phases;
                p.clickToSend.push_back(serial.lastSendNs - clickNs);
                p.sendToRequest.push_back(requestNs - serial.lastSendNs);
                p.requestToReply.push_back(replyNs - requestNs);
                p.replyToInput.push_back(serial.lastInputNs - replyNs);
                p.inputToDecoded.push_back(now - serial.lastInputNs);
            }
        }
        if (!rig.replyDecoded()) ++result.wrong;
        ++done;
        next();
    });
    QObject::connect(&watchdog, &QTimer::timeout, &context, [&] {
        if (!waiting || monotonicNs() - clickNs < qint64(replyTimeoutMs) * 1000000) return;
        waiting = false;
        ++result.lost;
        ++done;
        if (result.lost > 20) {
            result.failure = QStringLiteral("more than 20 replies lost");
            loop.quit();
            return;
        }
        next();
    });

    watchdog.start();
    next();
    loop.exec();
    result.wallSeconds = double(lastNs - firstNs) / 1e9;
    return result;
}
