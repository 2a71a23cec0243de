#pragma once
// The one window of the tool. It owns every control, the poll timer, the shared
// state and the view of the controls that the handlers work through (form()).
#include "form.h"
#include "framepacer.h"
#include "line.h"
#include "windowcomm.h"

#include <QElapsedTimer>
#include <QList>
#include <QPalette>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

class QPushButton;
class QTimerPoll;
namespace Ui {
class frmMain; // generated from frmmain.ui: include "ui_frmmain.h" to reach the widgets
}

class FrmMain : public QWidget {
    Q_OBJECT
public:
    // line: the line the window's requests go through, owned by the caller and outliving
    // the window. boxes: where message boxes go; nullptr shows real modal boxes.
    explicit FrmMain(Line* line, MessageBoxes* boxes = nullptr, QWidget* parent = nullptr);
    // A window with a line of its own over this serial control (owned by the caller).
    explicit FrmMain(Transport* serial, MessageBoxes* boxes = nullptr, QWidget* parent = nullptr);
    ~FrmMain() override;

    Form& form() { return form_; }
    // The line and its feed of every finished transaction, judged and stamped.
    Line& line() { return *line_; }
    TransactionFeed& feed() { return line_->feed(); }
    // The window's serial control over the line: its MSComm1.
    WindowComm& windowComm() { return *windowComm_; }
    // The widgets by their object names.
    Ui::frmMain& widgets() { return *ui_; }
    QTimer& timer2() { return timer2_; }
    // Another part (a bus tool, the multi-sensor poll) has the serial line: Timer2 is held (it
    // keeps its period and enabled state, and ticks again when the line comes back), the
    // window's receive handler leaves the line's events alone, and the controls that would
    // send are disabled so no request of the window collides on the line.
    void setLineLent(bool lent);
    bool lineLent() const { return lineLent_; }
    // Timer2 as the handlers see it: enabled with a period, whether held or not.
    bool pollingWanted() const;
    // Its period in milliseconds (0: none).
    int pollingIntervalMs() const;
    // Brings the handlers' display changes to the widgets, at most once a frame.
    FramePacer& pacer() { return pacer_; }
    // The changes still waiting for the frame applied now: for code that reads the widgets
    // themselves rather than form().ui (the handlers' view, always up to date).
    void showPendingNow() { pacer_.flush(); }
    // Button arrays, index = row.
    QList<QPushButton*> cmdREADS() const;
    QList<QPushButton*> cmdSet() const;

    // The lost port is open again (PortReturn): the window takes it up as the operator's
    // 打开串口 would, and the box that said the port could not be used closes by itself, so
    // it does not stay open beside the status bar's 已重新连接.
    void lineBack();

    // The area's own colours over its designed background `window`: dark text on light
    // controls, whatever the desktop's palette.
    static QPalette designedPalette(const QColor& window);

    // Wires the window's events to their handlers; commSetPath is where comm.set lives.
    void connectHandlers(const QString& commSetPath);

signals:
    // Whether Timer2 polls, or its period, changed (循环, 停止, a new 定时时长).
    void pollingChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(MessageBoxes* boxes);
    void buildControls(MessageBoxes* boxes);
    template <class T> T* keep(std::unique_ptr<T> control);

    std::unique_ptr<Ui::frmMain> ui_;
    QTimer timer2_;
    QElapsedTimer sinceTick_;
    FramePacer pacer_; // before the adapters, which cancel their waiting changes in it
    std::unique_ptr<Line> ownLine_;
    Line* line_;
    Form form_;
    std::unique_ptr<WindowComm> windowComm_;
    std::unique_ptr<MessageBoxes> ownBoxes_;
    std::vector<std::shared_ptr<void>> adapters_;
    bool centred_ = false;
    QTimerPoll* pollTimer_ = nullptr;
    bool lineLent_ = false;
};
