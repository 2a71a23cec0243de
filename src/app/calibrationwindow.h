#pragma once
// 校准向导: one calibration of one sensor, guided (see CalibrationProcedure), and the records
// of every calibration per sensor tag with the drift of its as-found errors. Not modal; it
// borrows the line for a run. Closing it during a run aborts the run (the as-found
// parameters are put back). Every record is saved as it grows, to the calibration store.
#include "busline.h"
#include "calibrationprocedure.h"
#include "calibrationstore.h"
#include "certificate.h"

#include <QElapsedTimer>
#include <QWidget>
#include <memory>

namespace Ui {
class CalibrationWindow;
}
class MessageBoxes;
class QCustomPlot;

class CalibrationWindow : public QWidget {
    Q_OBJECT
public:
    // Messages go to `boxes` (nullptr: message boxes on screen).
    CalibrationWindow(const BusLine& line, MessageBoxes* boxes = nullptr,
                      QWidget* parent = nullptr);
    ~CalibrationWindow() override;

    Ui::CalibrationWindow& ui() const { return *ui_; }
    // Opens the store (calibrations.sqlite in the settings folder); a store that cannot be
    // used is said once, and the window still calibrates (nothing is kept then).
    bool openStore(const QString& path);
    CalibrationStore& store() { return store_; }

    // What the form asks for.
    CalibrationPlan plan() const;
    // The line's name in the records: its device, or its network address.
    QString lineName() const;
    // Starts a run with the form's plan; false (said) when the form is incomplete or the line
    // is taken.
    bool start();
    bool running() const;
    // Puts back the as-found parameters of the earlier calibration the window offers to
    // restore (the sensor at this line and address was left written and not verified); the
    // run's record is that calibration's. False when there is none or a run is going.
    bool restore();
    // The run in progress or the last one; nullptr before the first.
    CalibrationProcedure* procedure() const { return procedure_; }
    // The last run's record.
    const CalibrationRecord& lastRecord() const { return last_; }

    bool exportJson(const CalibrationRecord& record, const QString& path, QString* error);
    bool exportPdf(const CalibrationRecord& record, const QString& path, QString* error);

    // How often the reading is taken while following a point (1 s suits a real sensor).
    void setPollIntervalMs(int ms) { pollIntervalMs_ = ms; }

    // The history tab shows this tag's records.
    void showHistory(const QString& tag);
    // The records the history tab shows, oldest first.
    QList<CalibrationRecord> shownHistory() const { return history_; }

signals:
    void finished(const CalibrationRecord& record);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitPointsTable();
    void begin(const CalibrationPlan& plan, qint64 storeId);
    void addressChanged();
    void offerRestore();
    void procedureChosen();
    void onStep(CalibrationProcedure::Step step);
    void onPrompt(int pointIndex, const ReferenceGas& gas);
    void onReading(double ppm, const StabilityVerdict& verdict);
    void onRecord(const CalibrationRecord& record);
    QString keep(const CalibrationRecord& record); // empty: kept in the store
    void onFinished(const CalibrationRecord& record);
    void forceCapture();
    void chooseExport(bool pdf, const CalibrationRecord& record);
    void refreshTags();
    void setFormEnabled(bool enabled);
    void say(const QString& text);
    CertificateLanguage language() const;

    std::unique_ptr<Ui::CalibrationWindow> ui_;
    BusLine line_;
    std::unique_ptr<MessageBoxes> ownBoxes_;
    MessageBoxes* boxes_;
    CalibrationStore store_;
    bool storeProblemSaid_ = false;
    CalibrationProcedure* procedure_ = nullptr;
    CalibrationRecord last_;
    std::optional<CalibrationRecord> unrestored_; // the one offered to restore
    bool restoring_ = false; // the run under way puts back an earlier one's as found
    QList<CalibrationRecord> history_;
    QCustomPlot* trend_ = nullptr;
    QCustomPlot* drift_ = nullptr;
    qint64 runStartMs_ = 0;
    QElapsedTimer pointClock_; // since the present gas was asked for
    int pollIntervalMs_ = 1000;
    qint64 storeId_ = 0; // the present run's record in the store; 0: not saved yet
};
