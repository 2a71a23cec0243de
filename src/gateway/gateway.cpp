#include "gateway.h"

#include "linepoller.h"
#include "modbusserver.h"
#include "mqttlink.h"
#include "readingpublisher.h"
#include "readingqueue.h"

#include <QFile>
#include <QHostInfo>
#include <utility>

QString readPasswordFile(const QString& path) {
    if (path.isEmpty()) return QString();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readLine()).trimmed();
}

Gateway::Gateway(const GatewayConfig& config, const QString& queuePath, QObject* parent)
    : QObject(parent), config_(config), queuePath_(queuePath),
      queue_(std::make_unique<ReadingQueue>()) {
    const BrokerConfig& b = config.broker;
    MqttLink::Options o;
    o.host = b.host;
    o.port = b.port;
    o.tls = b.tls;
    o.caFile = b.caFile;
    o.username = b.username;
    o.password = readPasswordFile(b.passwordFile);
    o.clientId = b.clientId.isEmpty() ? QStringLiteral("ppmscope-gateway-%1-%2")
                                            .arg(QHostInfo::localHostName(), b.topicPrefix)
                                      : b.clientId;
    o.willTopic = ReadingPublisher::willTopic(b.topicPrefix);
    o.willPayload = QByteArrayLiteral("offline");
    mqtt_ = new MqttLink(o, this);
    publisher_ = new ReadingPublisher(config, queue_.get(), mqtt_, this);

    connect(mqtt_, &MqttLink::connectedChanged, this, [this, b](bool up) {
        if (stopped_) return;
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
    connect(mqtt_, &MqttLink::connectFailed, this, [this, b](const QString& problem) {
        if (stopped_ || brokerFailures_.contains(problem)) return;
        brokerFailures_.insert(problem);
        if (std::exchange(brokerJustLost_, false)) return;
        qWarning("broker %s: cannot connect (%s); readings are kept on disk", qPrintable(b.url),
                 qPrintable(problem));
    });

    for (const LineConfig& line : config.lines) {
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
        connect(poller, &LinePoller::availabilityChanged, this,
                [this](const QString& id, bool online, const QString& why) {
                    publisher_->onAvailability(id, online);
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
                        qInfo("line %s: closed (%s); trying again", qPrintable(name),
                              qPrintable(why));
                });
    }

    // Remote masters read the same sensors through their lines' queues.
    if (config.modbusServer.enabled) {
        modbus_ = new ModbusServer(config.modbusServer, this);
        for (LinePoller* poller : std::as_const(pollers_))
            for (const SensorConfig& s : poller->config().sensors)
                modbus_->addSensor(poller->port(), poller->config().name, s);
    }
}

Gateway::~Gateway() {
    stop();
}

bool Gateway::start(QString* why) {
    if (!queue_->open(queuePath_, config_.queueMaxBytes, why)) return false;
    if (queue_->depth() > 0)
        qInfo("%lld readings kept from before are sent when the broker is reached",
              queue_->depth());
    publisher_->start();
    mqtt_->start();
    for (LinePoller* p : pollers_)
        p->start();
    return true;
}

void Gateway::stop() {
    if (stopped_) return;
    stopped_ = true;
    for (LinePoller* p : pollers_)
        p->stop();
    publisher_->finish();
    mqtt_->stop();
    queue_->close();
}
