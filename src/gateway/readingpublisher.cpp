/*
 * Turns poll results into MQTT messages and keeps each good reading on disk until the broker
 * acknowledges it. A reading is numbered, appended to the queue and then either published live or
 * left for pump(), which sends the backlog oldest first and is driven again by acknowledgements
 * and new connections. inFlight_, lastSentId_ and hasUnsent_ describe the current connection only
 * and are reset whenever it changes. Retained state (availability, calibration, discovery) is
 * remembered here and said again on each connect. A change of broker or names first clears the old
 * topics while moving_ holds the readings back.
 */
#include "readingpublisher.h"

#include "discovery.h"
#include "mqttlink.h"
#include "readingqueue.h"

#include <QJsonDocument>
#include <QJsonObject>

// The queue and the link are held as plain pointers and not deleted here. Both are used from slots
// and timers, so they must live as long as this object does.
ReadingPublisher::ReadingPublisher(const GatewayConfig& config, ReadingQueue* queue, MqttLink* mqtt,
                                   QObject* parent)
    : QObject(parent), config_(config), queue_(queue), mqtt_(mqtt) {
    names_.discoveryPrefix = config.broker.discoveryPrefix;
    names_.topicPrefix = config.broker.topicPrefix;
    names_.gatewayId = config.gatewayId;
    names_.calibration = !config.calibrationDatabase.isEmpty();
    for (const LineConfig& line : config.lines) {
        // A line counts as closed until onLineOpen() says otherwise.
        lineOpen_.insert(line.name, false);
        for (const SensorConfig& s : line.sensors)
            lineOf_.insert(s.id, line.name);
    }
    connect(mqtt_, &MqttLink::connectedChanged, this, &ReadingPublisher::onConnected);
    connect(mqtt_, &MqttLink::published, this, &ReadingPublisher::onAcknowledged);
    connect(mqtt_, &MqttLink::messageReceived, this, &ReadingPublisher::onMessage);
    diagnostics_.setInterval(config.broker.diagnosticsS * 1000);
    connect(&diagnostics_, &QTimer::timeout, this, &ReadingPublisher::publishDiagnostics);
    // A broker that does not acknowledge the clearing holds no move up for long.
    movingTimeout_.setSingleShot(true);
    movingTimeout_.setInterval(2000);
    connect(&movingTimeout_, &QTimer::timeout, this, &ReadingPublisher::moved);
}

QString ReadingPublisher::willTopic(const QString& prefix) {
    return prefix + QStringLiteral("/gateway/status");
}

// The three parts are filled in by one arg() call, so a percent sign in a sensor id is not taken
// for a placeholder. Prefix "plant", sensor "s1" and leaf "state" give "plant/s1/state".
QString ReadingPublisher::topic(const QString& sensorId, const char* leaf) const {
    return QStringLiteral("%1/%2/%3")
        .arg(config_.broker.topicPrefix, sensorId, QLatin1String(leaf));
}

void ReadingPublisher::start() {
    // Settles from the disk whether an earlier run left readings; if so, new ones queue behind
    // them instead of going out live.
    hasUnsent_ = queue_->depth() > 0;
    storeFault_.clear();
    noteStore(); // a queue that cannot keep readings from the start is said at once
    diagnostics_.start();
}

void ReadingPublisher::finish() {
    diagnostics_.stop();
    // A clean disconnect makes the broker discard the last will, so "offline" has to be published
    // here, on the same retained topic.
    if (mqtt_->connected())
        mqtt_->publish(willTopic(config_.broker.topicPrefix), QByteArrayLiteral("offline"), 1,
                       true);
}

void ReadingPublisher::onLateReply(const SensorReading& reading) {
    stats_[reading.sensorId].addLate();
}

// Failed polls only count in the statistics; a clean reading also takes a sequence number and ends
// in one of three ways: sent live, left in the queue for pump(), or counted as dropped when it
// could be neither stored nor sent.
void ReadingPublisher::onPolled(const SensorReading& reading) {
    stats_[reading.sensorId].add(reading);
    if (!reading.ok()) return;
    SensorReading kept = reading;
    // The sequence runs in memory, so that a reading the disk cannot keep still takes its
    // number and a consumer sees the gap it leaves.
    auto seq = lastSeq_.find(reading.sensorId);
    // The disk is asked only for a sensor's first reading in this process. With 41 as the last
    // stored number, nextSeq() gives 42, 41 is put in the map, and the increment below hands out
    // 42; an empty table starts at 1.
    if (seq == lastSeq_.end())
        seq = lastSeq_.insert(reading.sensorId, queue_->nextSeq(reading.sensorId) - 1);
    kept.seq = ++seq.value();
    // Stored without the "historical" mark; pump() adds it when it sends the entry from the queue.
    const QByteArray payload =
        QJsonDocument(statePayload(kept, false)).toJson(QJsonDocument::Compact);
    // While the old names are being cleared the link counts as not reached, so the reading waits
    // in the queue and goes out under the new names.
    const bool connected = mqtt_->connected() && !moving_;
    // While the broker is reached the oldest are on their way: they are not dropped for room.
    const qint64 id = queue_->append(reading.sensorId, kept.seq, payload, !connected);
    noteStore();
    if (connected && (!hasUnsent_ || id == 0)) {
        // Live: at once, stored or not. Behind a backlog only when it cannot wait on disk.
        const int mid = mqtt_->publish(topic(reading.sensorId, "state"), payload, 1, false);
        if (mid >= 0) {
            // The fault is copied now because the queue may have recovered by the time the
            // connection is lost, when onConnected() needs the reason for an unstored reading. For
            // a stored one it is empty, as append() clears it on success.
            inFlight_.insert(mid, {id, queue_->fault()});
            // Moves the mark past this entry, or pump() would read it from disk and send it a
            // second time.
            if (id > 0 && !hasUnsent_) lastSentId_ = id;
            return;
        }
    }
    if (id == 0) {
        countDropped(queue_->fault());
        return;
    }
    hasUnsent_ = true;
    pump();
}

// Reports a change of the queue's fault once. The queue clears its fault when it is opened or an
// append succeeds, not on a removal, so a recovery is normally noticed from onPolled().
void ReadingPublisher::noteStore() {
    const QString fault = queue_->fault();
    if (fault == storeFault_) return;
    storeFault_ = fault;
    if (fault.isEmpty() && !acknowledged_.isEmpty()) {
        // The disk is back: what the broker has already will not be sent again.
        for (auto it = acknowledged_.begin(); it != acknowledged_.end();)
            it = queue_->remove(*it) ? acknowledged_.erase(it) : std::next(it);
    }
    emit storeFaultChanged(fault, queue_->faultText());
}

QMap<QString, qint64> ReadingPublisher::dropped() const {
    // The two counts differ in reach: the queue keeps its own in the database across restarts,
    // while dropped_ covers this process only.
    QMap<QString, qint64> out = dropped_;
    if (queue_->dropped() > 0) out[QStringLiteral("queue_full")] += queue_->dropped();
    return out;
}

// Fills the window of unacknowledged messages from the queue, oldest first. With entries 1 to 250
// and nothing in flight, the first call sends 1 to 100; each acknowledgement then frees a place
// and the next entry follows. Everything sent from here is marked historical, even a reading just
// polled that had to wait behind the backlog.
void ReadingPublisher::pump() {
    if (!mqtt_->connected() || moving_) return;
    while (inFlight_.size() < MaxInFlight) {
        // Asks only for as many as there are free places: with 97 in flight, 3. Skipped entries
        // take no place, so the loop asks again until the window is full or the queue has no more.
        const auto entries = queue_->after(lastSentId_, MaxInFlight - int(inFlight_.size()));
        if (entries.isEmpty()) break;
        for (const ReadingQueue::Entry& e : entries) {
            lastSentId_ = e.id;
            if (acknowledged_.contains(e.id)) continue;
            QJsonObject o = QJsonDocument::fromJson(e.payload).object();
            o.insert(QStringLiteral("historical"), true);
            const int mid =
                mqtt_->publish(topic(e.sensorId, "state"),
                               QJsonDocument(o).toJson(QJsonDocument::Compact), 1, false);
            if (mid < 0) return; // the connection went; it is all sent again when back
            inFlight_.insert(mid, {e.id, QString()});
        }
    }
    // Once nothing lies beyond the mark, onPolled() may send live again; until then new readings
    // must queue to keep their order.
    hasUnsent_ = !queue_->after(lastSentId_, 1).isEmpty();
}

// Credentials, the calibration database and the diagnostics interval are not compared: a change in
// those leaves the topics where they are.
bool ReadingPublisher::namesMove(const GatewayConfig& a, const GatewayConfig& b) {
    const BrokerConfig &x = a.broker, &y = b.broker;
    return x.url != y.url || x.topicPrefix != y.topicPrefix || x.homeAssistant != y.homeAssistant ||
           x.discoveryPrefix != y.discoveryPrefix || a.gatewayId != b.gatewayId;
}

// Reached from the last acknowledgement, the timeout or a queued call; the flag lets only the
// first of them emit. It is lowered before the signal, since pump() sends nothing while it is set
// and a connection made from the signal needs it.
void ReadingPublisher::moved() {
    if (!moving_) return;
    moving_ = false;
    movingTimeout_.stop();
    clearing_.clear();
    emit movedAway();
}

void ReadingPublisher::onAcknowledged(int mid) {
    // Done before the lookup below: slots of movedAway() may drop the link, which empties
    // inFlight_ and would leave an iterator taken earlier dangling.
    if (clearing_.remove(mid) && clearing_.isEmpty()) moved();
    const auto it = inFlight_.find(mid);
    if (it == inFlight_.end()) return; // availability, diagnostics, discovery
    const qint64 id = it.value().id;
    inFlight_.erase(it);
    // An entry the bound has already dropped counts as removed. A failed delete leaves the row on
    // disk, so its id is remembered to keep pump() from sending it again after a reconnect.
    if (id > 0 && !queue_->remove(id)) {
        acknowledged_.insert(id);
        noteStore();
    }
    pump();
}

// Runs for both a loss and a new connection.
void ReadingPublisher::onConnected(bool connected) {
    // Whatever was in flight is sent again, from the oldest kept entry on; what was sent live
    // without being stored may be lost with the connection.
    for (const Flight& f : std::as_const(inFlight_))
        if (f.id == 0) countDropped(f.reason);
    inFlight_.clear();
    // Row ids start at 1, so 0 means the whole queue. If 7, 8 and 9 were in flight and only 7 was
    // acknowledged, 8 and 9 are sent again.
    lastSentId_ = 0;
    hasUnsent_ = queue_->depth() > 0;
    if (!connected) return;
    mqtt_->publish(willTopic(config_.broker.topicPrefix), QByteArrayLiteral("online"), 1, true);
    for (auto it = availability_.cbegin(); it != availability_.cend(); ++it)
        publishAvailability(it.key());
    for (auto it = calibrations_.cbegin(); it != calibrations_.cend(); ++it)
        publishCalibration(it.key());
    clearCalibrations();
    if (config_.broker.homeAssistant) {
        mqtt_->subscribe(names_.statusTopic(), 1);
        // Must come before the subscription below: it fills announced_, without which onMessage()
        // would take the returning configs of configured sensors for leftovers and clear them.
        publishDiscovery();
        // The retained configs come back: those of this gateway's sensors that are no longer
        // in the file are cleared.
        mqtt_->subscribe(names_.sensorConfigFilter(), 1);
    }
    pump();
}

void ReadingPublisher::onMessage(const QString& topic, const QByteArray& payload) {
    if (!config_.broker.homeAssistant) return;
    if (topic == names_.statusTopic()) {
        if (payload.trimmed() == "online") publishDiscovery();
        return;
    }
    // The empty payload test also ends the echo: clearing a topic sends an empty message back
    // through this same subscription.
    if (payload.isEmpty() || announced_.contains(topic) ||
        !topic.startsWith(names_.discoveryPrefix + QStringLiteral("/sensor/")) ||
        !announcedByGateway(names_, payload))
        return;
    mqtt_->publish(topic, QByteArray(), 1, true);
}

void ReadingPublisher::onAvailability(const QString& sensorId, bool online) {
    availability_.insert(sensorId, online);
    publishAvailability(sensorId);
}

void ReadingPublisher::publishAvailability(const QString& sensorId) {
    mqtt_->publish(topic(sensorId, "availability"),
                   availability_.value(sensorId) ? QByteArrayLiteral("online")
                                                 : QByteArrayLiteral("offline"),
                   1, true);
}

// Clears with the old configuration and then adopts the new one. topic(), names_ and the reference
// "was" all read the old values, so the assignments to config_ and names_ must stay after every
// clearing.
void ReadingPublisher::reconfigure(const GatewayConfig& next) {
    QMap<QString, QString> lineOf;
    QMap<QString, bool> lineOpen;
    for (const LineConfig& line : next.lines) {
        // A line that stays keeps its known state; a new one starts closed.
        lineOpen.insert(line.name, lineOpen_.value(line.name, false));
        for (const SensorConfig& s : line.sensors)
            lineOf.insert(s.id, line.name);
    }
    for (auto it = lineOf_.cbegin(); it != lineOf_.cend(); ++it) {
        const QString& id = it.key();
        if (lineOf.contains(id)) continue;
        availability_.remove(id);
        stats_.remove(id);
        mqtt_->publish(topic(id, "availability"), QByteArray(), 1, true);
        if (calibrations_.remove(id))
            mqtt_->publish(topic(id, "calibration"), QByteArray(), 1, true);
        if (config_.broker.homeAssistant)
            for (const DiscoveryMessage& m : discoveryMessages(names_, id))
                mqtt_->publish(m.topic, QByteArray(), 1, true);
    }
    const BrokerConfig& was = config_.broker;
    const bool moves = namesMove(config_, next);
    if (moves && !mqtt_->connected()) {
        // Nothing to clear on a broker not reached: the new connection is made at once.
        moving_ = true;
        // Queued, so that movedAway() is emitted after this function has returned and the new
        // names are in place.
        QMetaObject::invokeMethod(this, &ReadingPublisher::moved, Qt::QueuedConnection);
    } else if (moves) {
        // Nothing stays behind under the old names: the staying sensors' retained topics are
        // cleared there, as the gateway's status is.
        auto clear = [this](const QString& t) {
            const int mid = mqtt_->publish(t, QByteArray(), 1, true);
            if (mid >= 0) clearing_.insert(mid);
        };
        for (auto it = lineOf.cbegin(); it != lineOf.cend(); ++it) {
            clear(topic(it.key(), "availability"));
            if (was.homeAssistant)
                for (const DiscoveryMessage& m : discoveryMessages(names_, it.key()))
                    clear(m.topic);
        }
        if (was.homeAssistant) clear(gatewayDiscovery(names_).topic);
        clear(willTopic(was.topicPrefix));
        // The connection ends once the broker has these: closed with its acknowledgements
        // unread, the socket would be reset, and a broker drops what it has not read yet.
        moving_ = true;
        // Empty when the link accepted none of the messages: no acknowledgement would ever finish
        // the move.
        if (clearing_.isEmpty())
            QMetaObject::invokeMethod(this, &ReadingPublisher::moved, Qt::QueuedConnection);
        else
            movingTimeout_.start();
    }
    lineOf_ = lineOf;
    lineOpen_ = lineOpen;
    config_ = next;
    names_.discoveryPrefix = next.broker.discoveryPrefix;
    names_.topicPrefix = next.broker.topicPrefix;
    names_.gatewayId = next.gatewayId;
    names_.calibration = !next.calibrationDatabase.isEmpty();
    diagnostics_.setInterval(next.broker.diagnosticsS * 1000);
    // After a move there is nothing to announce yet; onConnected() does it on the new connection.
    if (!moves && config_.broker.homeAssistant && mqtt_->connected()) publishDiscovery();
}

// Figures for sensors not configured are ignored, so after a change of sensors reconfigure() has
// to come first.
void ReadingPublisher::setCalibrations(const QMap<QString, CalibrationFigures>& figures) {
    const QMap<QString, CalibrationFigures> before = std::exchange(calibrations_, {});
    for (auto it = figures.cbegin(); it != figures.cend(); ++it)
        if (lineOf_.contains(it.key())) calibrations_.insert(it.key(), it.value());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!calibrations_.contains(it.key())) calibrationsToClear_.insert(it.key());
    // A sensor whose figures vanished and came back while the broker was away must not be cleared
    // after all.
    for (auto it = calibrations_.cbegin(); it != calibrations_.cend(); ++it)
        calibrationsToClear_.remove(it.key());
    if (!mqtt_->connected()) return; // all said once connected
    for (auto it = calibrations_.cbegin(); it != calibrations_.cend(); ++it)
        publishCalibration(it.key());
    clearCalibrations();
}

void ReadingPublisher::clearCalibrations() {
    // Empties the set as it goes, so it may be called only while connected; otherwise the pending
    // clearings would be forgotten unsent.
    for (const QString& id : std::exchange(calibrationsToClear_, {}))
        mqtt_->publish(topic(id, "calibration"), QByteArray(), 1, true);
}

void ReadingPublisher::publishCalibration(const QString& sensorId) {
    const CalibrationFigures f = calibrations_.value(sensorId);
    // A missing figure is sent as null, so both keys are present in every payload.
    QJsonObject o{
        {QStringLiteral("calibration_due"), f.nextDue.isValid()
                                                ? QJsonValue(f.nextDue.toString(Qt::ISODate))
                                                : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("calibration_as_found_error_ppm"),
         f.asFoundErrorPpm ? QJsonValue(*f.asFoundErrorPpm) : QJsonValue(QJsonValue::Null)}};
    mqtt_->publish(topic(sensorId, "calibration"), QJsonDocument(o).toJson(QJsonDocument::Compact),
                   1, true);
}

void ReadingPublisher::onLineOpen(const QString& line, bool open) {
    lineOpen_.insert(line, open);
}

void ReadingPublisher::publishDiscovery() {
    const DiscoveryMessage gateway = gatewayDiscovery(names_);
    mqtt_->publish(gateway.topic, gateway.payload, 1, true);
    // Rebuilt from nothing, so that the topics of removed sensors drop out and onMessage() can
    // clear their configs.
    announced_.clear();
    for (auto it = lineOf_.cbegin(); it != lineOf_.cend(); ++it)
        for (const DiscoveryMessage& m : discoveryMessages(names_, it.key())) {
            announced_.insert(m.topic);
            mqtt_->publish(m.topic, m.payload, 1, true);
        }
}

void ReadingPublisher::publishDiagnostics() {
    const QString now = isoTimeMs(QDateTime::currentDateTimeUtc());
    for (auto it = lineOf_.cbegin(); it != lineOf_.cend(); ++it) {
        // Creates empty statistics for a sensor not polled yet, so each configured sensor reports.
        // Taking the window resets it whether or not the link is up.
        QJsonObject o = stats_[it.key()].takeWindow(config_.broker.diagnosticsS);
        o.insert(QStringLiteral("time"), now);
        o.insert(QStringLiteral("line"), it.value());
        o.insert(QStringLiteral("online"), availability_.value(it.key()));
        mqtt_->publish(topic(it.key(), "diagnostics"),
                       QJsonDocument(o).toJson(QJsonDocument::Compact), 0, false);
    }
    QJsonObject lines;
    for (auto it = lineOpen_.cbegin(); it != lineOpen_.cend(); ++it)
        lines.insert(it.key(), it.value());
    const QJsonObject gateway{{QStringLiteral("time"), now},
                              {QStringLiteral("queue_depth"), queue_->depth()},
                              {QStringLiteral("queue_bytes"), queue_->bytes()},
                              {QStringLiteral("queue_dropped"), queue_->dropped()},
                              {QStringLiteral("queue_fault"), queue_->fault()},
                              {QStringLiteral("lines_open"), lines}};
    mqtt_->publish(topic(QStringLiteral("gateway"), "diagnostics"),
                   QJsonDocument(gateway).toJson(QJsonDocument::Compact), 0, false);
}
