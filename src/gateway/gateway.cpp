#include "gateway.h"

#include "calibrationwatch.h"

#include "linepoller.h"
#include "modbusserver.h"
#include "mqttlink.h"
#include "readingpublisher.h"
#include "readingqueue.h"

#include <QFile>
#include <QHostInfo>
#include <QSet>
#include <algorithm>
#include <utility>

QString readPasswordFile(const QString& path) {
    if (path.isEmpty()) return QString();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readLine()).trimmed();
}

MqttLink::Options Gateway::linkOptions(const BrokerConfig& b) {
    MqttLink::Options o;
    o.host = b.host;
    o.port = b.port;
    o.tls = b.tls;
    o.caFile = b.caFile;
    o.certFile = b.certFile;
    o.keyFile = b.keyFile;
    o.username = b.username;
    o.password = readPasswordFile(b.passwordFile);
    o.clientId = b.clientId.isEmpty() ? QStringLiteral("ppmscope-gateway-%1-%2")
                                            .arg(QHostInfo::localHostName(), b.topicPrefix)
                                      : b.clientId;
    o.willTopic = ReadingPublisher::willTopic(b.topicPrefix);
    o.willPayload = QByteArrayLiteral("offline");
    return o;
}

Gateway::Gateway(const GatewayConfig& config, const QString& queuePath, QObject* parent)
    : QObject(parent), config_(config), queuePath_(queuePath),
      queue_(std::make_unique<ReadingQueue>()) {
    mqtt_ = new MqttLink(linkOptions(config.broker), this);
    publisher_ = new ReadingPublisher(config, queue_.get(), mqtt_, this);
    // Queued: the news may come from inside the MQTT library's own call, whose client the
    // reconnection destroys.
    connect(publisher_, &ReadingPublisher::movedAway, this, &Gateway::reconnect,
            Qt::QueuedConnection);
    // One line when the disk stops keeping readings and one when it keeps them again.
    connect(publisher_, &ReadingPublisher::storeFaultChanged, this,
            [this](const QString& reason, const QString& text) {
                if (reason.isEmpty())
                    qInfo("queue %s: readings are kept on disk again", qPrintable(queuePath_));
                else
                    qWarning("queue %s: cannot keep readings (%s); they are published while the "
                             "broker is reached, and counted as dropped while it is not",
                             qPrintable(queuePath_), qPrintable(text));
            });

    connect(mqtt_, &MqttLink::connectedChanged, this, [this](bool up) {
        if (stopped_ || switchingBroker_) return;
        const BrokerConfig& b = config_.broker;
        brokerFailures_.clear();
        brokerJustLost_ = !up;
        if (up)
            qInfo("broker %s: connected", qPrintable(b.url));
        else
            qInfo("broker %s: lost (%s); readings are kept on disk", qPrintable(b.url),
                  qPrintable(mqtt_->lastProblem()));
    });
    // A broker that cannot be reached or refuses: each reason said once until it connects,
    // not at every retry; the first failed retry after a loss is part of the loss already said.
    connect(mqtt_, &MqttLink::connectFailed, this, [this](const QString& problem) {
        if (stopped_ || brokerFailures_.contains(problem)) return;
        const BrokerConfig& b = config_.broker;
        brokerFailures_.insert(problem);
        if (std::exchange(brokerJustLost_, false)) return;
        qWarning("broker %s: cannot connect (%s); readings are kept on disk", qPrintable(b.url),
                 qPrintable(problem));
    });

    calibrations_ = new CalibrationWatch(this);
    connect(calibrations_, &CalibrationWatch::changed, this,
            [this] { publisher_->setCalibrations(calibrations_->figures()); });

    for (const LineConfig& line : config.lines)
        addPoller(line);
    // Remote masters read the same sensors through their lines' queues.
    if (config.modbusServer.enabled) {
        modbus_ = new ModbusServer(config.modbusServer, this);
        serveModbusSensors();
    }
}

void Gateway::serveModbusSensors() {
    if (!modbus_) return;
    modbus_->clearSensors();
    for (LinePoller* poller : std::as_const(pollers_))
        for (const SensorConfig& s : poller->config().sensors)
            modbus_->addSensor(poller->port(), poller->config().name, s);
    modbus_->dropUnservedLines();
}

LinePoller* Gateway::addPoller(const LineConfig& line) {
    auto* poller = new LinePoller(line, this);
    pollers_.append(poller);
    connect(poller, &LinePoller::polled, publisher_, &ReadingPublisher::onPolled);
    connect(poller, &LinePoller::polled, this, &Gateway::polled);
    connect(poller, &LinePoller::lateReply, publisher_, &ReadingPublisher::onLateReply);
    connect(poller, &LinePoller::lateReply, this, &Gateway::lateReply);
    connect(poller, &LinePoller::lateReply, this, [](const SensorReading& r) {
        qInfo("sensor %s: a reply came %.0f ms after its poll, past timeout_ms: counted as "
              "late, not as a reading",
              qPrintable(r.sensorId), r.replyMs);
    });
    const QString lineName = line.name;
    connect(poller, &LinePoller::availabilityChanged, this,
            [this, lineName](const QString& id, bool online, const QString& why) {
                publisher_->onAvailability(id, online);
                emit availabilityChanged(id, lineName, online);
                if (online)
                    qInfo("sensor %s: online", qPrintable(id));
                else
                    qInfo("sensor %s: offline (%s)", qPrintable(id), qPrintable(why));
            });
    connect(poller, &LinePoller::lineOpenChanged, this,
            [this](const QString& name, bool open, const QString& why) {
                publisher_->onLineOpen(name, open);
                if (open)
                    qInfo("line %s: open", qPrintable(name));
                else
                    qInfo("line %s: closed (%s); trying again", qPrintable(name), qPrintable(why));
            });
    return poller;
}

void Gateway::reload(const GatewayConfig& next) {
    // Lines whose own settings stay are kept open, their sensors changed in place; any other
    // line is closed and opened anew. The queue, the broker and every staying sensor's
    // sequence go on untouched.
    QList<LinePoller*> kept;
    QStringList added, removed;
    QSet<QString> before, after;
    for (const LineConfig& line : config_.lines)
        for (const SensorConfig& s : line.sensors)
            before.insert(s.id);
    for (const LineConfig& line : next.lines)
        for (const SensorConfig& s : line.sensors)
            after.insert(s.id);
    QList<LinePoller*> old = std::exchange(pollers_, {});
    QList<LineConfig> fresh;
    for (const LineConfig& line : next.lines) {
        LinePoller* same = nullptr;
        for (LinePoller* p : old)
            if (p->config().name == line.name && p->config().port == line.port &&
                p->config().settings == line.settings)
                same = p;
        if (same) {
            old.removeOne(same);
            same->setSensors(line.sensors);
            pollers_.append(same);
        } else {
            fresh.append(line);
        }
    }
    // Closed before the new ones open: a line whose settings changed is the same device.
    for (LinePoller* p : old) {
        p->stop(); // what it has polled is handed on first
        p->deleteLater();
    }
    for (const LineConfig& line : fresh) {
        LinePoller* p = addPoller(line);
        if (!stopped_) p->start();
    }
    // The Modbus TCP server serves the new sensors on their lines; its own listen address
    // and bounds, like [metrics] listen, wait for the next start.
    serveModbusSensors();
    for (const QString& id : before)
        if (!after.contains(id)) removed.append(id);
    for (const QString& id : after)
        if (!before.contains(id)) added.append(id);
    std::sort(added.begin(), added.end());
    std::sort(removed.begin(), removed.end());
    const bool brokerMoves = !sameBroker(config_, next);
    const bool publisherMoves = ReadingPublisher::namesMove(config_, next);
    publisher_->reconfigure(next);
    // SIGHUP reads the calibration database again, as a changed path or sensor list needs.
    calibrations_->configure(next.calibrationDatabase, sensorIds(next));
    for (const QString& id : removed)
        emit sensorRemoved(id);
    if (config_.metricsHost != next.metricsHost || config_.metricsPort != next.metricsPort)
        qWarning("the new [metrics] listen takes effect at the next start");
    queue_->setMaxBytes(next.queueMaxBytes);
    const QString metricsHost = config_.metricsHost;
    const int metricsPort = config_.metricsPort;
    const ModbusServerConfig modbusServer = config_.modbusServer;
    config_ = next;
    config_.metricsHost = metricsHost;
    config_.metricsPort = metricsPort;
    config_.modbusServer = modbusServer;
    if (brokerMoves && !stopped_) {
        qInfo("broker settings changed: connecting to %s", qPrintable(next.broker.url));
        if (!publisherMoves) reconnect();
        // else once the publisher has cleared the old names (movedAway)
    }
    qInfo("configuration %s read again: %lld lines, sensors added: %s, removed: %s",
          qPrintable(next.path), qlonglong(next.lines.size()),
          added.isEmpty() ? "none" : qPrintable(added.join(QStringLiteral(", "))),
          removed.isEmpty() ? "none" : qPrintable(removed.join(QStringLiteral(", "))));
    emit reloaded();
}

void Gateway::reconnect() {
    // A clean end of this connection (no last will) and a new one with the settings of now;
    // what it had not acknowledged is sent again from the queue under the new names.
    if (stopped_) return;
    mqtt_->setOptions(linkOptions(config_.broker));
    switchingBroker_ = true;
    mqtt_->stop();
    switchingBroker_ = false;
    brokerFailures_.clear();
    mqtt_->start();
}

QSet<QString> Gateway::sensorIds(const GatewayConfig& config) {
    QSet<QString> ids;
    for (const LineConfig& line : config.lines)
        for (const SensorConfig& s : line.sensors)
            ids.insert(s.id);
    return ids;
}

bool Gateway::sameBroker(const GatewayConfig& a, const GatewayConfig& b) {
    const BrokerConfig &x = a.broker, &y = b.broker;
    return a.gatewayId == b.gatewayId && x.url == y.url && x.caFile == y.caFile &&
           x.certFile == y.certFile && x.keyFile == y.keyFile && x.username == y.username &&
           x.passwordFile == y.passwordFile && x.clientId == y.clientId &&
           x.topicPrefix == y.topicPrefix && x.homeAssistant == y.homeAssistant &&
           x.discoveryPrefix == y.discoveryPrefix;
}

Gateway::~Gateway() {
    // queue_ is freed right after this body and the child objects only later, in the QObject
    // destructor, so their work has to end here.
    stop();
}

bool Gateway::start(QString* why) {
    // A queue that cannot be kept does not stop the collection: readings go out live, and the
    // queue is tried again as they come.
    queue_->open(queuePath_, config_.queueMaxBytes);
    if (!queue_->setAsidePath().isEmpty())
        qWarning("queue %s was damaged: kept aside as %s, a new queue is started",
                 qPrintable(queuePath_), qPrintable(queue_->setAsidePath()));
    Q_UNUSED(why);
    if (queue_->depth() > 0)
        qInfo("%lld readings kept from before are sent when the broker is reached",
              queue_->depth());
    publisher_->start();
    calibrations_->configure(config_.calibrationDatabase, sensorIds(config_));
    calibrations_->start();
    mqtt_->start();
    for (LinePoller* p : pollers_)
        p->start();
    return true;
}

void Gateway::stop() {
    if (stopped_) return;
    stopped_ = true;
    calibrations_->stop();
    for (LinePoller* p : pollers_)
        p->stop();
    publisher_->finish();
    mqtt_->stop();
    queue_->close();
}
