#pragma once
// ppmscope-cli calibrate: the calibration procedure on standard error and standard input.
// Each gas is asked for on standard error, naming its reference value; Enter on standard input
// says it is on (with --yes nobody is asked: the gas counts as on once the reading has moved
// towards it). A reading is captured as soon as it is stable. The record goes to --json (and
// through ppmscope-certificate to --pdf) at the end; finished() gives the exit status.
#include "calibrationprocedure.h"
#include "clioptions.h"

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

class Line;

class CliCalibrate : public QObject {
    Q_OBJECT
public:
    CliCalibrate(const CliOptions& options, Line* line, const QString& portName,
                 QObject* parent = nullptr);
    ~CliCalibrate() override;

    // The plan the options give.
    static CalibrationPlan planOf(const CliOptions& options, const QString& portName);
    // The exit status of a finished calibration.
    static int statusOf(const CalibrationRecord& record, bool interrupted);

    void start();
    // SIGINT or SIGTERM: stop, put the sensor back as found, then finish.
    void interrupt();
    // Called with every version of the record (the store keeps it): empty when kept,
    // otherwise why not. A write goes out only once its record is kept.
    void setRecordSink(std::function<QString(const CalibrationRecord&)> sink) {
        sink_ = std::move(sink);
    }

signals:
    void finished(int status);

private:
    void say(const QString& text);
    void onPrompt(int index, const ReferenceGas& gas);
    void onStdin();
    void onFinished(const CalibrationRecord& record);
    bool writeJson(const CalibrationRecord& record, QString* error) const;
    bool writePdf(QString* error) const;

    CliOptions o_;
    std::unique_ptr<CalibrationProcedure> procedure_;
    std::unique_ptr<QSocketNotifier> stdin_;
    std::function<QString(const CalibrationRecord&)> sink_;
    QByteArray input_;
    bool interrupted_ = false;
    int shownSecond_ = -1;
};
