#pragma once
// What the sensor's registers mean, as the operator's window shows them: a measurement query
// fills the displays in register pairs (CO2 in ppm, temperature and pressure with two decimals,
// humidity with three), a parameter read or write is the row's value (parametervalue.h), the
// address requests carry the address. The window's displays and the bus monitor's decoded
// column both come from here.
#include "reading.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct SensorValue {
    QString key;   // stable English name: co2_ppm, temperature, humidity, pressure,
                   // scale_factor, zero_offset, alarm, address
    QString label; // the window's name of it, translated ("二氧化碳浓度值")
    QString text;  // the value as the window shows it ("23.45")
};

// The text of display k (0..6) of a measurement query for a register value: 0 and 6 the
// number, 1, 3, 4 and 5 with two decimals, 2 with three.
QString measurementText(int display, uint16_t value);
// The display a query's first value goes to, from its start register: 0 for 0, else
// (start - 1) x 2; the sensor pairs its registers and the first of each pair is shown.
int firstDisplay(uint16_t startRegister);

// The values an answered request to the sensor carries; empty unless the reading is ok.
QList<SensorValue> sensorValues(const QByteArray& request, const Reading& reading);
// "co2_ppm=612 temperature=23.45" and "二氧化碳浓度值=612 温度=23.45".
QString sensorValuesKeyed(const QList<SensorValue>& values);
QString sensorValuesLabelled(const QList<SensorValue>& values);
