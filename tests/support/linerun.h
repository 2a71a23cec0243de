#pragma once
// A Line over any serial control and every transaction it completed, in order: the set-up of
// the wire tests whose serial control is not SensorLine's own (a line behind a serial device
// server, a routed one, a test's own).
#include "line.h"
#include "transaction.h"

#include <QList>

struct LineRun {
    explicit LineRun(Transport* serial) : line(serial) {
        QObject::connect(&line, &Line::completed, &line,
                         [this](quint64, const Transaction& t, int) { done << t; });
    }
    Line line;
    QList<Transaction> done;
};
