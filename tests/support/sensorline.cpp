/*
 * Starts the simulated sensor, maps COM1 to its device and opens the serial control there, while
 * the feed's finished transactions collect in one list.
 */
#include "sensorline.h"

#include "transactionfeed.h"

SensorLine::SensorLine(const SimConfig& config)
    : sim_(config), map_(std::make_shared<PortMap>([] { return QStringList(); })), serial_(map_),
      line_(&serial_) {
    QObject::connect(&line_.feed(), &TransactionFeed::finished, &line_,
                     [this](const Transaction& t) { finished << t; });
}

bool SensorLine::start(const QString& settings, QString* why) {
    if (!sim_.start(why)) return false;
    map_->setOverride(1, sim_.devicePath());
    // Stops at the first step that fails, so lineProblem() is read right after it.
    if (serial_.setTarget(QStringLiteral("COM1")) && serial_.setSettings(settings) &&
        serial_.setPortOpen(true))
        return true;
    if (why)
        *why = QStringLiteral("cannot open %1 at %2: %3")
                   .arg(sim_.devicePath(), settings, serial_.lineProblem());
    return false;
}
