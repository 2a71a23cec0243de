#pragma once
// A connection to an MQTT broker through libmosquitto, driven by the Qt event loop: a socket
// notifier reads, another writes while the library has bytes to send, and a timer runs its
// keep-alive. No thread of the library's own.
//
// Each connection gets a fresh client: when it is lost (or cannot be made) the client is
// destroyed with everything it still held, and a new one connects after a back-off of 0.5 s
// doubling to 10 s. Whatever must survive a lost connection (the readings) is kept by the
// caller and published again; the library's own memory of in-flight messages is never relied
// on, so nothing is sent twice by it and once more by us.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;

class MqttLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString host = QStringLiteral("127.0.0.1");
        int port = 1883;
        bool tls = false;
        QString caFile;
        QString certFile; // the client's certificate and key, for brokers that ask for one
        QString keyFile;
        QString username;
        QString password;
        QString clientId;
        int keepAliveS = 30;
        QString willTopic; // empty: no last will
        QByteArray willPayload;
        bool willRetain = true;
    };

    static constexpr int FirstRetryMs = 500;
    static constexpr int MaxRetryMs = 10000;

    explicit MqttLink(const Options& options, QObject* parent = nullptr);
    ~MqttLink() override;

    // Connects, and connects again whenever the connection is lost, until stop().
    void start();
    // For the next start(): another broker, other credentials, another last will.
    void setOptions(const Options& options) { options_ = options; }
    // Disconnects cleanly: the broker does not send the last will.
    void stop();
    bool connected() const { return connected_; }
    QString lastProblem() const { return problem_; }

    // The message id, or -1 when it could not be handed to the library (not connected).
    int publish(const QString& topic, const QByteArray& payload, int qos, bool retain);
    bool subscribe(const QString& topic, int qos);
    // Sends what the library holds now, without waiting for the event loop (before exit).
    void flush();

signals:
    void connectedChanged(bool connected);
    // An attempt to connect failed (refused, a bad password, a TLS handshake that did not
    // verify, nobody listening); it is tried again later.
    void connectFailed(const QString& problem);
    // The broker acknowledged the message (PUBACK for QoS 1; at once for QoS 0).
    void published(int mid);
    void messageReceived(const QString& topic, const QByteArray& payload);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    void connectNow();
    // Why an attempt or the connection failed, in words; error: errno for MOSQ_ERR_ERRNO.
    QString failureText(int rc, int error) const;
    void afterLoopCall(int rc);
    void updateWriteNotifier();
    void lose(const QString& problem);
    void teardown();

    Options options_;
    mosquitto* client_ = nullptr;
    QSocketNotifier* reader_ = nullptr;
    QSocketNotifier* writer_ = nullptr;
    QTimer misc_;
    QTimer retry_;
    int retryMs_ = FirstRetryMs;
    bool running_ = false;
    bool connected_ = false;
    bool losing_ = false;
    QString problem_;
};
