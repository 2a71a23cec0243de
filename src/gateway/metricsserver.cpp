/*
 * Serves the gateway's figures as text over HTTP at /metrics. What happens over time is gathered
 * in metrics_ from the gateway's signals, from construction on, whether or not listen() is ever
 * called. What holds at the moment is read from the gateway's parts at each request, when text()
 * joins the two. The gateway is held by a bare pointer and must outlive this object.
 */
#include "metricsserver.h"

#include "calibrationwatch.h"
#include "gateway.h"
#include "linepoller.h"
#include "modbusserver.h"
#include "mqttlink.h"
#include "readingpublisher.h"
#include "readingqueue.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>

MetricsServer::MetricsServer(Gateway* gateway, QObject* parent)
    : QObject(parent), gateway_(gateway) {
    connect(gateway, &Gateway::polled, this, [this](const SensorReading& r) { metrics_.add(r); });
    connect(gateway, &Gateway::lateReply, this,
            [this](const SensorReading& r) { metrics_.addLate(r); });
    connect(gateway, &Gateway::availabilityChanged, this,
            [this](const QString& id, const QString& line, bool online) {
                metrics_.setSensorOnline(id, line, online);
            });
    // Removal has to be told to metrics_, which remembers sensors by id; the periods in text()
    // follow by themselves, being read from the pollers' present lists.
    connect(gateway, &Gateway::sensorRemoved, this,
            [this](const QString& id) { metrics_.forget(id); });
}

MetricsServer::~MetricsServer() = default;

QByteArray MetricsServer::text() const {
    GatewayMetrics::Gauges g;
    g.queueDepth = gateway_->queue()->depth();
    g.dropped = gateway_->publisher()->dropped();
    g.queueFault = gateway_->queue()->fault();
    g.brokerConnected = gateway_->mqtt()->connected();
    g.calibration = gateway_->calibrations()->figures();
    for (LinePoller* p : gateway_->pollers()) {
        g.linesOpen.insert(p->config().name, p->lineOpen());
        // setSensors() replaces this list in the poller, so a reload shows in the next request.
        for (const SensorConfig& s : p->config().sensors)
            g.periodMs.insert(s.id, s.periodMs);
    }
    QByteArray out = metrics_.text(g);
    // Null when there is no Modbus server; its text is simply appended.
    if (const ModbusServer* modbus = gateway_->modbusServer()) out += modbus->metricsText();
    return out;
}

// On failure it returns false with the reason in why, which is written without a test and must not
// be null.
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
    // HEAD: what a GET would say, without the figures (monitors ask it to see the service up).
    server_->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Head, [] {
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                   QByteArray());
    });
    // Returns the port really bound, or 0 on failure. The cast keeps 16 bits, so the caller must
    // pass 0 to 65535: 65537 would become 1.
    port_ = server_->listen(address, quint16(port));
    if (port_ == 0) {
        *why = QStringLiteral("metrics: cannot listen on %1:%2").arg(host).arg(port);
        return false;
    }
    return true;
}
