#pragma once
// ppmscope-cli calibrate: the calibration procedure on standard error and standard input.
// Each gas is asked for on standard error, naming its reference value; Enter on standard input
// says it is on (with --yes nobody is asked: the gas counts as on once the reading has moved
// towards it). A reading is captured as soon as it is stable. The record goes to --json (and
// through ppmscope-certificate to --pdf) at the end; finished() gives the exit status.
#include "calibrationprocedure.h"
#include "clioptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

class Line;

class CliCalibrate : public QObject {
    Q_OBJECT
public:
    // device: canonicalDevice() of the device portName reached.
    CliCalibrate(const CliOptions& options, Line* line, const QString& portName,
                 const QString& device, QObject* parent = nullptr);
    ~CliCalibrate() override;

    // The plan the options give.
    static CalibrationPlan planOf(const CliOptions& options, const QString& portName,
                                  const QString& device = QString());
    // Before start(): first put back what `previous` left written and verify it; then stop
    // (thenCalibrate false: calibrate --restore) or, when verified, calibrate as planned.
    void restoreFirst(const CalibrationRecord& previous, bool thenCalibrate);
    // Before start(): the as found will be what an earlier calibration left (not put back).
    void setAsFoundCaveat(const QString& caveat);
    // Before start(): the store's name, part of the certificate's number.
    void setStation(const QString& station) { plan_.identity.station = station; }
    void setParties(const CertificateParties& parties) { plan_.identity.parties = parties; }
    // The exit status of a finished calibration.
    static int statusOf(const CalibrationRecord& record, bool interrupted);

    void start();
    // SIGINT or SIGTERM (its name in the record): stop, put the sensor back as found, finish.
    void interrupt(const QString& signalName = QStringLiteral("SIGINT"));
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

    void connectProcedure();

    CliOptions o_;
    Line* line_;
    CalibrationPlan plan_;
    std::unique_ptr<CalibrationProcedure> procedure_;
    std::optional<CalibrationRecord> restoring_; // the earlier record being put back first
    bool thenCalibrate_ = false;
    std::unique_ptr<QSocketNotifier> stdin_;
    std::function<QString(const CalibrationRecord&)> sink_;
    QByteArray input_;
    bool interrupted_ = false;
    int shownSecond_ = -1;
    QElapsedTimer pointClock_; // since the present gas was asked for
};
