#pragma once
// ppmscope-cli monitor: listens to a bus and sends nothing. One row per transaction heard (the
// record's columns, then the request named and the values decoded), and a summary per
// address at the end: after --duration, on SIGINT, or when the line goes away.
#include "busmonitor.h"
#include "clioptions.h"
#include "devicestats.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

class CliMonitor : public QObject {
    Q_OBJECT
public:
    CliMonitor(const CliOptions& options, Transport* port, const QString& portName,
               const QString& settings, QObject* parent = nullptr);

    void start();
    // Ends the run with its summary (SIGINT, SIGTERM).
    void interrupt() { end(cliexit::Ok); }

    // The monitor's columns: the record's, then request and values.
    static QStringList columns();

signals:
    void finished(int status);

private:
    void onTransaction(const Transaction& t);
    void end(int status);
    void write(const QByteArray& bytes);

    CliOptions options_;
    QString portName_;
    QString settingsLabel_; // "9600 8E1"
    BusMonitor monitor_;
    DeviceStats stats_;
    QSet<int> sensors_;
    QTimer duration_;
    qint64 startMonoUs_ = 0;
    bool ended_ = false;
};

class TerminationSignals;

// The monitor command on the open port until it ends: its exit status. The port is closed
// at the end.
int monitorCommand(const CliOptions& o, Transport* serial, const QString& portName,
                   TerminationSignals* termination);
