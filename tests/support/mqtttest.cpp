/*
 * Runs a private mosquitto process on loopback and records what it delivers to one subscriber. The
 * broker's start() writes a configuration, launches the program and polls by connecting until the
 * listeners answer; its folder and ports outlast stop(), so a later start() brings back the same
 * broker with its stored sessions. The recorder's calls come from the test's thread, while its
 * callbacks run in libmosquitto's network thread. The two meet in the message list and the
 * subscribed flag, both guarded by the mutex.
 */
#include "mqtttest.h"

#include <QFile>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUuid>

#include <mosquitto.h>

QString MosquittoBroker::binary() {
    QString found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
                                               {"/usr/sbin", "/sbin", "/usr/local/sbin"});
    return found;
}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

bool MosquittoBroker::start(QString* why) {
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    stop();
    const QString program = binary();
    if (program.isEmpty()) return fail(QStringLiteral("mosquitto is not installed"));
    if (!dir_) dir_ = std::make_unique<QTemporaryDir>();
    // A port left from an earlier start is used again, so clients that still hold the old url()
    // can reconnect.
    const bool again = port_ != 0;
    // A free port is given back before mosquitto binds it, so another process may take it in
    // between; a first start then tries anew with other ports.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!again) port_ = freePort();
        const bool secure = !secure_.certFile.isEmpty();
        if (secure && !again) securePort_ = freePort();
        const QString path = dir_->filePath(QStringLiteral("mosquitto.conf"));
        QFile file(path);
        // Persistent, as a real broker is: a subscriber's session (the recorder's) outlives a
        // restart, so what the gateway sends at once after it is queued for the recorder too.
        QString text = QStringLiteral("persistence true\npersistence_location %1/\n"
                                      "max_queued_messages 100000\nlog_dest none\n"
                                      // As root it would become the mosquitto user, who
                                      // cannot write in our folder; ignored when not root.
                                      "user root\n")
                           .arg(dir_->path());
        // Without this, allow_anonymous false below would hold for the open listener too.
        if (secure) text += QStringLiteral("per_listener_settings true\n");
        text += QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n").arg(port_);
        if (secure) {
            // The three paths go in with one arg() call, so a % sequence inside a path is not
            // taken for a placeholder.
            text += QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n"
                                   "allow_anonymous false\n")
                        .arg(securePort_)
                        .arg(secure_.caFile, secure_.certFile, secure_.keyFile);
            if (!secure_.passwordFile.isEmpty())
                text += QStringLiteral("password_file %1\n").arg(secure_.passwordFile);
            if (secure_.requireCertificate)
                text += QStringLiteral("require_certificate true\nuse_identity_as_username true\n");
        }
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            return fail(QStringLiteral("cannot write %1").arg(path));
        file.close();
        process_ = std::make_unique<QProcess>();
        // Its only words are a warning about running as root, on every start.
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->setStandardErrorFile(QProcess::nullDevice());
        process_->start(program, {"-c", path});
        if (!process_->waitForStarted(5000))
            return fail(QStringLiteral("mosquitto did not start: %1").arg(process_->errorString()));
        // The wait also ends when the process exits, for instance on a taken port, so listening()
        // is asked again to tell the two apart.
        if (waitUntil([this] { return listening() || !isRunning(); }, 10000) && listening())
            return true;
        stop();
    }
    return fail(QStringLiteral("mosquitto did not listen on 127.0.0.1:%1").arg(port_));
}

void MosquittoBroker::stop() {
    endServerProcess(process_);
}

bool MosquittoBroker::isRunning() const {
    return serverProcessRuns(process_);
}

bool MosquittoBroker::listening() const {
    if (!isRunning()) return false;
    // securePort_ stays 0 without a TLS listener; with one, both ports must accept.
    for (const quint16 port : {port_, securePort_}) {
        if (port == 0) continue;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        const bool up = probe.waitForConnected(500);
        probe.abort();
        if (!up) return false;
    }
    return true;
}

MqttRecorder::~MqttRecorder() {
    stop();
}

bool MqttRecorder::start(quint16 port, const QString& filter) {
    static const bool init = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(init);
    stop();
    filter_ = filter;
    // The broker keys sessions by client id, so a random one keeps recorders from taking over each
    // other's session.
    const QByteArray id =
        QStringLiteral("recorder-%1").arg(QUuid::createUuid().toString(QUuid::Id128)).toUtf8();
    // A lasting session: the broker keeps what comes for it while it reconnects.
    client_ = mosquitto_new(id.constData(), false, this);
    if (!client_) return false;
    // Set before connecting, so the first CONNACK finds its handler.
    mosquitto_connect_callback_set(client_, &MqttRecorder::onConnect);
    mosquitto_subscribe_callback_set(client_, &MqttRecorder::onSubscribe);
    mosquitto_message_callback_set(client_, &MqttRecorder::onMessage);
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) return false;
    return waitUntil(
        [this] {
            QMutexLocker lock(&mutex_);
            return subscribed_;
        },
        10000);
}

// The order matters: loop_stop without force joins the network thread, which ends after the
// disconnect, and the client may be destroyed once no callback can run. Recorded messages stay
// readable afterwards.
void MqttRecorder::stop() {
    if (!client_) return;
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    client_ = nullptr;
}

// True means that the library took the message, not that the broker has acknowledged it.
bool MqttRecorder::publish(const QString& topic, const QByteArray& payload, bool retain) {
    if (!client_) return false;
    const QByteArray t = topic.toUtf8();
    return mosquitto_publish(client_, nullptr, t.constData(), int(payload.size()),
                             payload.constData(), 1, retain) == MOSQ_ERR_SUCCESS;
}

QList<MqttMessage> MqttRecorder::messages() const {
    QMutexLocker lock(&mutex_);
    return messages_;
}

QList<MqttMessage> MqttRecorder::on(const QString& topic) const {
    QList<MqttMessage> out;
    for (const MqttMessage& m : messages())
        if (m.topic == topic) out.append(m);
    return out;
}

// Runs after a reconnect as well, and subscribing again makes the broker send matching retained
// messages once more, so these can be recorded twice.
void MqttRecorder::onConnect(mosquitto* client, void* self, int rc) {
    auto* r = static_cast<MqttRecorder*>(self);
    if (rc != 0) return;
    const QByteArray filter = r->filter_.toUtf8();
    mosquitto_subscribe(client, nullptr, filter.constData(), 1);
}

void MqttRecorder::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* r = static_cast<MqttRecorder*>(self);
    QMutexLocker lock(&r->mutex_);
    r->subscribed_ = true;
}

void MqttRecorder::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    auto* r = static_cast<MqttRecorder*>(self);
    // The library frees the message once the callback returns, so topic and payload are copied.
    MqttMessage msg{QString::fromUtf8(m->topic),
                    QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->qos,
                    m->retain};
    QMutexLocker lock(&r->mutex_);
    r->messages_.append(msg);
}
