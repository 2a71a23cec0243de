#include "metricsserver.h"

#include "gateway.h"
#include "linepoller.h"
#include "modbusserver.h"
#include "mqttlink.h"
#include "readingqueue.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>

MetricsServer::MetricsServer(Gateway* gateway, QObject* parent)
    : QObject(parent), gateway_(gateway) {
    connect(gateway, &Gateway::polled, this, [this](const SensorReading& r) { metrics_.add(r); });
    connect(gateway, &Gateway::lateReply, this,
            [this](const SensorReading& r) { metrics_.addLate(r); });
    for (LinePoller* p : gateway->pollers()) {
        const QString line = p->config().name;
        connect(p, &LinePoller::availabilityChanged, this,
                [this, line](const QString& id, bool online) {
                    metrics_.setSensorOnline(id, line, online);
                });
    }
}

MetricsServer::~MetricsServer() = default;

QByteArray MetricsServer::text() const {
    GatewayMetrics::Gauges g;
    g.queueDepth = gateway_->queue()->depth();
    g.queueDropped = gateway_->queue()->dropped();
    g.brokerConnected = gateway_->mqtt()->connected();
    for (LinePoller* p : gateway_->pollers())
        g.linesOpen.insert(p->config().name, p->lineOpen());
    QByteArray out = metrics_.text(g);
    if (const ModbusServer* modbus = gateway_->modbusServer()) out += modbus->metricsText();
    return out;
}

bool MetricsServer::listen(const QString& host, int port, QString* why) {
    QHostAddress address;
    if (host == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(host)) {
        *why = QStringLiteral("metrics.listen: %1 is not an IP address").arg(host);
        return false;
    }
    server_ = std::make_unique<QHttpServer>();
    server_->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get, [this] {
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                   text());
    });
    port_ = server_->listen(address, quint16(port));
    if (port_ == 0) {
        *why = QStringLiteral("metrics: cannot listen on %1:%2").arg(host).arg(port);
        return false;
    }
    return true;
}
