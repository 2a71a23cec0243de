#pragma once
// The line every wire test sets up: the virtual sensor (one or several, with their faults) on a
// real pseudo-terminal, the local serial control opened on it as COM1 at a rate, a Line over it,
// and every transaction its feed finished, in order.
#include "line.h"
#include "portmap.h"
#include "qtserialcontrol.h"
#include "simthread.h"
#include "transaction.h"

#include <QList>
#include <QString>
#include <memory>

class SensorLine {
public:
    explicit SensorLine(const SimConfig& config = {});
    SensorLine(const SensorLine&) = delete;
    SensorLine& operator=(const SensorLine&) = delete;

    // Starts the sensor and opens the line at `settings` ("19200,N,8,1"); false, and why in
    // *why, when either fails.
    bool start(const QString& settings, QString* why = nullptr);

    SimThread& sim() { return sim_; }
    QtSerialControl& serial() { return serial_; }
    Line& line() { return line_; }

    // Every transaction the line's feed finished, in order.
    QList<Transaction> finished;

private:
    SimThread sim_;
    std::shared_ptr<PortMap> map_;
    QtSerialControl serial_;
    Line line_;
};
