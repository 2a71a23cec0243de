#pragma once
// 总线扫描: finds the sensors sharing the line. The operator sets the address range, the baud
// rates, the per-try timeout and retries; every responder is listed as it is found (doubtful
// answers marked, not dropped), with a progress bar and the time left, and the list can be
// exported as CSV. 单台识别 asks a sensor alone on the line for its address at each baud.
// The line is borrowed from the operator window for the run (its poll pauses) and given back
// at the end; nothing here waits: the scan runs from the event loop.
#include "busline.h"
#include "busscan.h"

#include <QList>
#include <QWidget>
#include <memory>

namespace Ui {
class BusScanWindow;
}

class BusScanWindow : public QWidget {
    Q_OBJECT
public:
    explicit BusScanWindow(const BusLine& line, QWidget* parent = nullptr);
    ~BusScanWindow() override;

    Ui::BusScanWindow& ui() const { return *ui_; }
    BusScan& scan() const { return *scan_; }
    // The plan the controls describe.
    ScanPlan plan() const;
    // The planned tries on the progress bar while no scan runs.
    void showPlan();
    // Every responder of the last run, in the order found.
    QList<ScanFinding> findings() const { return findings_; }
    // Writes the list as CSV; false with a reason for people.
    bool exportCsv(const QString& path, QString* error) const;

    void startScan();
    void startIdentify();

signals:
    // 地址分配… with the selected responder (or none).
    void assignRequested(const QList<ScanFinding>& findings, int selected);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool begin();
    void addFinding(const ScanFinding& finding);
    void showProgress(int done, int total, qint64 msLeft);
    void scanFinished(bool cancelled);
    void showDerivedTimeouts();
    void chooseExportFile();
    void setRunning(bool running);
    void lineBusy();
    QList<qint32> chosenBauds() const;
    // The framings ticked; none: the line's own.
    QList<LineFraming> chosenFramings() const;

    std::unique_ptr<Ui::BusScanWindow> ui_;
    BusLine line_;
    BusScan* scan_;
    QList<ScanFinding> findings_;
};

// How the table names a finding's verdict: "成功", "CRC错误 (可疑)".
QString findingVerdictText(const ScanFinding& finding);
