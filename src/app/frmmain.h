#pragma once
// The one window of the tool. It owns every control, the poll timer, the shared
// state and the view of the controls that the handlers work through (form()).
#include "form.h"
#include "linewatch.h"
#include "transactionfeed.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

class QPushButton;
namespace Ui {
class frmMain; // generated from frmmain.ui: include "ui_frmmain.h" to reach the widgets
}

class FrmMain : public QWidget {
    Q_OBJECT
public:
    // serial: the serial control, owned by the caller and outliving the window.
    // boxes: where message boxes go; nullptr shows real modal boxes.
    explicit FrmMain(SerialControl* serial, MessageBoxes* boxes = nullptr,
                     QWidget* parent = nullptr);
    ~FrmMain() override;

    Form& form() { return form_; }
    // Every transaction of the window's own requests, judged and stamped.
    TransactionFeed& feed() { return feed_; }
    LineWatch& watch() { return watch_; }
    // The widgets by their object names.
    Ui::frmMain& widgets() { return *ui_; }
    QTimer& timer2() { return timer2_; }
    // Button arrays, index = row.
    QList<QPushButton*> cmdREADS() const;
    QList<QPushButton*> cmdSet() const;

    // Wires the window's events to their handlers; commSetPath is where comm.set lives.
    void connectHandlers(const QString& commSetPath);

    // A bus tool (scan, address assignment) has the line: the poll pauses, the controls are
    // disabled and receive events are left to the tool. Lent back, the poll resumes.
    void setLineLent(bool lent);
    bool lineLent() const { return lineLent_; }
    bool pollPaused() const { return pollPaused_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls(SerialControl* serial, MessageBoxes* boxes);
    template <class T> T* keep(std::unique_ptr<T> control);

    std::unique_ptr<Ui::frmMain> ui_;
    QTimer timer2_;
    QElapsedTimer sinceTick_;
    TransactionFeed feed_;
    LineWatch watch_;
    Form form_;
    std::unique_ptr<MessageBoxes> ownBoxes_;
    std::vector<std::shared_ptr<void>> adapters_;
    bool centred_ = false;
    bool lineLent_ = false;
    bool pollPaused_ = false;
};
