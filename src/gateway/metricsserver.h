#pragma once
// GET /metrics over HTTP (Qt HttpServer) for Prometheus; every other method or path is
// answered 404/405 by the server, and a slow or malformed client holds nobody else up: the
// server reads each connection from the event loop as its bytes come.
#include "gatewaymetrics.h"

#include <QObject>
#include <memory>

class Gateway;
class QHttpServer;

class MetricsServer : public QObject {
    Q_OBJECT
public:
    explicit MetricsServer(Gateway* gateway, QObject* parent = nullptr);
    ~MetricsServer() override;

    // False and why when the address cannot be listened on.
    bool listen(const QString& host, int port, QString* why);
    quint16 port() const { return port_; }
    QByteArray text() const;

private:
    Gateway* gateway_;
    GatewayMetrics metrics_;
    std::unique_ptr<QHttpServer> server_;
    quint16 port_ = 0;
};
