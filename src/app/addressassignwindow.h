#pragma once
// 地址分配: moves one sensor to a new address, safely (see AddressAssignment). The sensor is
// picked from the scan's list or typed in (address and baud); every step shows as it happens
// and the result last. The line is borrowed from the operator window for the run.
#include "addressassignment.h"
#include "busline.h"
#include "busscan.h"

#include <QHash>
#include <QList>
#include <QWidget>
#include <memory>

namespace Ui {
class AddressAssignWindow;
}
class QListWidgetItem;

class AddressAssignWindow : public QWidget {
    Q_OBJECT
public:
    explicit AddressAssignWindow(const BusLine& line, QWidget* parent = nullptr);
    ~AddressAssignWindow() override;

    Ui::AddressAssignWindow& ui() const { return *ui_; }
    AddressAssignment& assignment() const { return *assignment_; }

    // The scan's responders to pick from; `selected` (an index into them, -1: none) is
    // chosen at once.
    void setFindings(const QList<ScanFinding>& findings, int selected = -1);
    // Fills in the sensor by hand.
    void choose(int address, qint32 baud);
    AssignmentPlan plan() const;
    void start();
    // The last run's result; empty before the first one ends.
    QString resultText() const;

signals:
    void finished(AssignResult result);

private:
    void pickFound(int index);
    void showStep(AssignStep step, StepOutcome outcome, const QString& text);
    void showResult(AssignResult result, const QString& text);
    void setRunning(bool running);

    std::unique_ptr<Ui::AddressAssignWindow> ui_;
    BusLine line_;
    AddressAssignment* assignment_;
    QList<ScanFinding> findings_;
    QHash<int, QListWidgetItem*> stepItems_;
};
