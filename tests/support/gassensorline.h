#pragma once
// A virtual sensor in a gas on a pseudo-terminal, with a Line over it: what the calibration
// tests stand on. By default the sensor is 80 ppm off in zero and 8 % in span and sits in zero
// gas, with a short time constant so that a calibration takes seconds.
#include "calibrationrecord.h"
#include "line.h"
#include "portmap.h"
#include "qtserialcontrol.h"
#include "simthread.h"

#include <QStringList>
#include <memory>

struct GasSensorLine {
    SimThread sim;
    std::shared_ptr<PortMap> map = std::make_shared<PortMap>([] { return QStringList(); });
    QtSerialControl serial{map};
    Line line{&serial};

    static SimConfig config(CalModel model = CalModel::Standard, double noisePpm = 2,
                            double zeroErrorPpm = 80, double spanErrorPercent = 8) {
        SimConfig c;
        c.baud = 0;
        GasModel gas;
        gas.ppm = 0;
        gas.tauSec = 0.3;
        gas.zeroErrorPpm = zeroErrorPpm;
        gas.spanErrorPercent = spanErrorPercent;
        gas.noisePpm = noisePpm;
        gas.model = model;
        c.gas = gas;
        return c;
    }
    explicit GasSensorLine(CalModel model = CalModel::Standard, double noisePpm = 2,
                           double zeroErrorPpm = 80, double spanErrorPercent = 8)
        : sim(config(model, noisePpm, zeroErrorPpm, spanErrorPercent)) {}

    bool open() {
        if (!sim.start()) return false;
        map->setOverride(1, sim.devicePath());
        line.setTimeoutMs(300);
        return serial.setTarget(QStringLiteral("COM1")) &&
               serial.setSettings(QStringLiteral("9600,N,8,1")) && serial.setPortOpen(true);
    }
    // The three parameters the sensor holds now, as register values.
    SensorParameters held() const {
        SensorParameters p;
        p.scale = uint16_t(sim.server()->sensorParameter(0));
        p.offset = uint16_t(sim.server()->sensorParameter(1));
        p.alarm = uint16_t(sim.server()->sensorParameter(2));
        return p;
    }
};
