#pragma once
// For the gateway's tests: mosquitto (the Debian package) on 127.0.0.1 at a free port, and a
// subscriber of our own on libmosquitto, running in the library's thread so that it records
// whatever the test's event loop is doing.
#include "networktest.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

struct mosquitto;

class MosquittoBroker {
public:
    // The installed program; empty when mosquitto is not installed.
    static QString binary();

    // A second listener with TLS and passwords, beside the open one the recorder uses.
    struct Secure {
        QString caFile, certFile, keyFile;
        QString passwordFile; // mosquitto_passwd's file; anonymous clients refused there
        // Clients must show a certificate signed by caFile; its CN is then the user name
        // (no password file needed).
        bool requireCertificate = false;
    };

    MosquittoBroker() = default;
    ~MosquittoBroker();
    // Before start(): the broker listens at securePort() too, with these.
    void setSecure(const Secure& secure) { secure_ = secure; }
    quint16 securePort() const { return securePort_; }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts it at a free port, or at the port it had before; waits until it listens.
    bool start(QString* why = nullptr);
    void stop();
    bool isRunning() const;
    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port_); }

private:
    bool listening() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    Secure secure_;
    quint16 securePort_ = 0;
};

struct MqttMessage {
    QString topic;
    QByteArray payload;
    int qos = 0;
    bool retain = false;
};

class MqttRecorder {
public:
    MqttRecorder() = default;
    ~MqttRecorder();
    MqttRecorder(const MqttRecorder&) = delete;
    MqttRecorder& operator=(const MqttRecorder&) = delete;

    // Connects and subscribes to the filter at QoS 1; true once the subscription stands.
    bool start(quint16 port, const QString& filter = QStringLiteral("#"));
    void stop();
    // Publishes from the recorder's own connection (Home Assistant's birth message).
    bool publish(const QString& topic, const QByteArray& payload, bool retain = false);

    QList<MqttMessage> messages() const;
    QList<MqttMessage> on(const QString& topic) const;
    int count(const QString& topic) const { return int(on(topic).size()); }

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*);
    static void onMessage(mosquitto*, void* self, const struct mosquitto_message* m);

    mosquitto* client_ = nullptr;
    QString filter_;
    mutable QMutex mutex_;
    QList<MqttMessage> messages_;
    bool subscribed_ = false;
};
