/*
 * Runs a libmosquitto client on the Qt event loop, without a thread of the library's: socket
 * notifiers call its read and write steps, and a timer its housekeeping. Failures from these calls
 * and from the callbacks meet in lose(), which silences the notifiers, tells the listeners and
 * queues the teardown and the next try. Each try builds a new client in connectNow(), so will,
 * login and TLS are set again every time. running_ tells a connection that was lost from one that
 * was ended on purpose.
 */
#include "mqttlink.h"

#include <QFile>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace {
// libmosquitto's global set-up, once for the process.
void initLibrary() {
    // The initialiser of a local static runs once, even if links are made in several threads.
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(done);
}
} // namespace

MqttLink::MqttLink(const Options& options, QObject* parent) : QObject(parent), options_(options) {
    initLibrary();
    // The library's housekeeping sends the keep-alive pings and notices a broker that no longer
    // answers them; no socket event would bring that about.
    misc_.setInterval(500);
    connect(&misc_, &QTimer::timeout, this, [this] {
        if (client_) afterLoopCall(mosquitto_loop_misc(client_));
    });
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &MqttLink::connectNow);
}

MqttLink::~MqttLink() {
    running_ = false;
    teardown();
}

void MqttLink::start() {
    running_ = true;
    retryMs_ = FirstRetryMs;
    connectNow();
}

void MqttLink::stop() {
    // Cleared before the disconnect below, so that onDisconnect() does not take it for a loss and
    // plan a retry.
    running_ = false;
    retry_.stop();
    if (client_ && connected_) {
        // flush() then sends the DISCONNECT packet: after it the broker discards the will, while a
        // connection that merely breaks has it published.
        mosquitto_disconnect(client_);
        flush();
    }
    teardown();
}

void MqttLink::flush() {
    // Bounded: a broker that stops reading cannot hold the caller.
    for (int i = 0; client_ && i < 50 && mosquitto_want_write(client_); ++i)
        if (mosquitto_loop_write(client_, 1) != MOSQ_ERR_SUCCESS) break;
}

void MqttLink::connectNow() {
    if (!running_) return;
    // Also clears away a client still there when start() is called twice.
    teardown();
    // Only now, with the old client gone, may lose() report again.
    losing_ = false;
    const QByteArray id = options_.clientId.toUtf8();
    // With a null id the library makes one up, which it allows only with a clean session, the true
    // here. The last argument comes back to the static callbacks as self.
    client_ = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, this);
    if (!client_) {
        lose(QStringLiteral("cannot create an MQTT client"));
        return;
    }
    mosquitto_connect_callback_set(client_, &MqttLink::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttLink::onDisconnect);
    mosquitto_publish_callback_set(client_, &MqttLink::onPublish);
    mosquitto_message_callback_set(client_, &MqttLink::onMessage);
    // The will travels in the CONNECT packet, so it has to be set before connecting.
    if (!options_.willTopic.isEmpty()) {
        const QByteArray topic = options_.willTopic.toUtf8();
        mosquitto_will_set(client_, topic.constData(), int(options_.willPayload.size()),
                           options_.willPayload.constData(), 1, options_.willRetain);
    }
    if (!options_.username.isEmpty()) {
        const QByteArray user = options_.username.toUtf8(), pw = options_.password.toUtf8();
        // A null password sends none, while one that is empty but not null is still passed on.
        mosquitto_username_pw_set(client_, user.constData(),
                                  options_.password.isNull() ? nullptr : pw.constData());
    }
    if (options_.tls) {
        const QByteArray ca = QFile::encodeName(options_.caFile);
        const QByteArray cert = QFile::encodeName(options_.certFile);
        const QByteArray key = QFile::encodeName(options_.keyFile);
        // The library needs a CA file or a directory of them, so without a file the system's
        // directory is used.
        if (mosquitto_tls_set(client_, ca.isEmpty() ? nullptr : ca.constData(),
                              ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                              cert.isEmpty() ? nullptr : cert.constData(),
                              key.isEmpty() ? nullptr : key.constData(),
                              nullptr) != MOSQ_ERR_SUCCESS) {
            lose(options_.certFile.isEmpty()
                     ? QStringLiteral("TLS cannot be set up with %1").arg(options_.caFile)
                     : QStringLiteral("TLS cannot be set up with %1, the certificate %2 and the "
                                      "key %3 (do they belong together?)")
                           .arg(options_.caFile, options_.certFile, options_.keyFile));
            return;
        }
    }
    const QByteArray host = options_.host.toUtf8();
    const int rc =
        mosquitto_connect_async(client_, host.constData(), options_.port, options_.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        // A broker near by may have done the TLS handshake within the call: said as when it
        // fails later.
        const QString why = failureText(rc, rc == MOSQ_ERR_ERRNO ? errno : 0);
        lose(rc == MOSQ_ERR_TLS
                 ? why
                 : QStringLiteral("%1:%2: %3").arg(options_.host).arg(options_.port).arg(why));
        return;
    }
    // The socket exists only after a connect call that succeeded, so the notifiers are made here,
    // anew for each client.
    const int fd = mosquitto_socket(client_);
    reader_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    writer_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(reader_, &QSocketNotifier::activated, this, [this] {
        if (client_) afterLoopCall(mosquitto_loop_read(client_, 1));
    });
    connect(writer_, &QSocketNotifier::activated, this, [this] {
        if (client_) afterLoopCall(mosquitto_loop_write(client_, 1));
    });
    misc_.start();
    updateWriteNotifier();
}

void MqttLink::afterLoopCall(int rc) {
    if (!client_) return;
    // A callback inside the loop call may already have called lose(), with a more exact reason;
    // the return code that follows must not replace it.
    if (rc != MOSQ_ERR_SUCCESS && !losing_) {
        lose(failureText(rc, rc == MOSQ_ERR_ERRNO ? errno : 0));
        return;
    }
    updateWriteNotifier();
}

// error is errno as the caller found it, and counts only with MOSQ_ERR_ERRNO. Over TLS, ECONNRESET
// before the broker has accepted gives the handshake text; once connected, the same code gives the
// system's own message.
QString MqttLink::failureText(int rc, int error) const {
    // Over TLS, before the broker has answered: the handshake failed, however the library
    // tells it (a TLS error, the connection reset by the broker's alert, lost). The library
    // keeps OpenSSL's reason to itself; what to check is known.
    // With TLS 1.3 the client's side of the handshake ends first: a broker that then refuses
    // the client's certificate (or the lack of one) answers with an alert where the CONNACK
    // should be, which the library reads as a protocol error.
    const bool handshake = rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_CONN_LOST ||
                           rc == MOSQ_ERR_PROTOCOL ||
                           (rc == MOSQ_ERR_ERRNO && (error == ECONNRESET || error == EPIPE));
    if (options_.tls && !connected_ && handshake)
        return QStringLiteral("the TLS handshake failed: check that the broker's certificate is "
                              "signed by %1 and issued for %2%3")
            .arg(options_.caFile.isEmpty() ? QStringLiteral("a CA in /etc/ssl/certs")
                                           : options_.caFile,
                 options_.host,
                 options_.certFile.isEmpty()
                     ? QStringLiteral(", and whether the broker asks for a client certificate "
                                      "(cert_file, key_file)")
                     : QStringLiteral(", and that the broker trusts the CA of %1")
                           .arg(options_.certFile));
    if (rc == MOSQ_ERR_ERRNO) return QString::fromUtf8(strerror(error));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

void MqttLink::updateWriteNotifier() {
    // An idle socket is nearly always writable, so a notifier left on would fire without end. It
    // is on only while the library has something to send, and calls that may queue data come here
    // afterwards.
    if (writer_ && client_ && !losing_) writer_->setEnabled(mosquitto_want_write(client_));
}

void MqttLink::lose(const QString& problem) {
    // One report for each client: the first reason stays until connectNow() starts over.
    if (losing_) return;
    losing_ = true;
    problem_ = problem;
    // A broken socket can stay readable, and its notifier would keep firing until the queued
    // teardown runs.
    if (reader_) reader_->setEnabled(false);
    if (writer_) writer_->setEnabled(false);
    misc_.stop();
    // Torn down from the event loop: this may run inside the library's own call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            teardown();
            // stop() may have been called since this was queued.
            if (running_) {
                retry_.start(retryMs_);
                // The delay is used first and doubled after, so the waits run once, twice and four
                // times FirstRetryMs, up to MaxRetryMs.
                retryMs_ = qMin(MaxRetryMs, retryMs_ * 2);
            }
        },
        Qt::QueuedConnection);
    if (connected_) {
        // Cleared before the queued teardown(), which would otherwise announce the loss a second
        // time.
        connected_ = false;
        emit connectedChanged(false);
    } else {
        emit connectFailed(problem);
    }
}

void MqttLink::teardown() {
    misc_.stop();
    // The notifiers go before the client, whose destruction closes the socket they watch.
    delete reader_;
    delete writer_;
    reader_ = writer_ = nullptr;
    if (client_) mosquitto_destroy(client_);
    client_ = nullptr;
    // Still set when teardown() comes without lose(), as from stop().
    if (connected_) {
        connected_ = false;
        emit connectedChanged(false);
    }
}

// Returns the message id that published() reports later, or -1 when not connected or when the
// library refuses the message. Nothing is kept here for a later try.
int MqttLink::publish(const QString& topic, const QByteArray& payload, int qos, bool retain) {
    if (!client_ || !connected_) return -1;
    int mid = -1;
    const QByteArray t = topic.toUtf8();
    const int rc = mosquitto_publish(client_, &mid, t.constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return -1;
    updateWriteNotifier();
    return mid;
}

// True means that the library took the request, not that the broker granted it. Sessions are
// clean, so subscriptions must be made again after each connectedChanged(true).
bool MqttLink::subscribe(const QString& topic, int qos) {
    if (!client_ || !connected_) return false;
    const QByteArray t = topic.toUtf8();
    const bool ok = mosquitto_subscribe(client_, nullptr, t.constData(), qos) == MOSQ_ERR_SUCCESS;
    updateWriteNotifier();
    return ok;
}

void MqttLink::onConnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<MqttLink*>(self);
    if (rc != 0) {
        link->lose(QStringLiteral("the broker refused the connection: %1")
                       .arg(QString::fromUtf8(mosquitto_connack_string(rc))));
        return;
    }
    // Reset only once the broker has accepted: one that takes the connection and then refuses it
    // still meets growing delays.
    link->retryMs_ = FirstRetryMs;
    link->problem_.clear();
    // Set before the signal, so a receiver can publish or subscribe from within it.
    link->connected_ = true;
    emit link->connectedChanged(true);
    link->updateWriteNotifier();
}

void MqttLink::onDisconnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<MqttLink*>(self);
    if (!link->running_) return;
    // Before the broker has accepted, a loss over TLS is described as a failed handshake.
    if (!link->connected_ && link->options_.tls)
        link->lose(link->failureText(MOSQ_ERR_CONN_LOST, 0));
    else
        link->lose(QStringLiteral("connection lost (%1)").arg(rc));
}

void MqttLink::onPublish(mosquitto*, void* self, int mid) {
    emit static_cast<MqttLink*>(self)->published(mid);
}

void MqttLink::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    // Topic and payload are copied, as the library frees the message after the callback. The
    // payload goes by its length, so it may hold zero bytes.
    emit static_cast<MqttLink*>(self)->messageReceived(
        QString::fromUtf8(m->topic),
        QByteArray(static_cast<const char*>(m->payload), m->payloadlen));
}
