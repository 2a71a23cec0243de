/*
 * Builds the MQTT discovery messages, each a topic and compact JSON, from which Home Assistant
 * creates the gateway's status entity and the entities of a sensor. sensorNode derives the node
 * name that topics, unique ids and device identifiers share, which keeps them consistent with each
 * other. gatewayDiscovery describes the gateway as a device, discoveryMessages ties a sensor's
 * device to it through via_device, and announcedByGateway reads that link back to tell this
 * gateway's sensor announcements from others.
 */
#include "discovery.h"

#include "version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// One measured quantity. discoveryMessages turns each row into one entity per sensor, so a new row
// also needs its key in the state payload, where value_template looks it up.
struct Quantity {
    const char* key;  // object id and the state payload's field
    const char* name; // the entity's name in Home Assistant
    const char* deviceClass;
    // Decoded as UTF-8 where it is used, since the degree sign is not ASCII; the other fields are
    // plain ASCII and read as Latin-1.
    const char* unit;
};
constexpr Quantity Quantities[] = {
    {"co2_ppm", "CO2", "carbon_dioxide", "ppm"},
    {"temperature_c", "Temperature", "temperature", "\u00b0C"},
    {"humidity_pct", "Humidity", "humidity", "%"},
    {"pressure_kpa", "Pressure", "atmospheric_pressure", "kPa"},
};

QJsonObject origin() {
    return {{QStringLiteral("name"), QStringLiteral("ppmscope-gateway")},
            {QStringLiteral("sw_version"), ppmscopeVersion()}};
}

// An entity id's object part holds a-z, 0-9 and '_' only.
QString entitySlug(QString id) {
    // "gw-1_lab-2" becomes "gw_1_lab_2". Only default_entity_id passes through here; unique ids
    // and topics keep their hyphens.
    return id.replace(QLatin1Char('-'), QLatin1Char('_'));
}
} // namespace

QString DiscoveryNames::sensorNode(const QString& sensorId) const {
    // Gateway "gw1" and sensor "lab" give "gw1_lab". Changing this form changes the unique ids,
    // and Home Assistant would then take the entities for new ones.
    return QStringLiteral("%1_%2").arg(gatewayId, sensorId);
}

QString DiscoveryNames::gatewayNode() const {
    // "gateway" is no sensor's id (the configuration refuses it).
    return sensorNode(QStringLiteral("gateway"));
}

QString DiscoveryNames::sensorConfigFilter() const {
    // Each '+' stands for one topic level, here the node and the key. The filter therefore matches
    // other gateways' sensors too, and the payload has to tell them apart (announcedByGateway);
    // the gateway's own entity lies under binary_sensor and is not matched.
    return discoveryPrefix + QStringLiteral("/sensor/+/+/config");
}

DiscoveryMessage gatewayDiscovery(const DiscoveryNames& n) {
    const QString node = n.gatewayNode();
    // No availability is given here: "offline" on the status topic is this entity's state, and it
    // has to be shown as such rather than as an unavailable entity.
    const QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Status")},
        {QStringLiteral("unique_id"), node + QStringLiteral("_status")},
        {QStringLiteral("default_entity_id"),
         QStringLiteral("binary_sensor.%1_status").arg(entitySlug(node))},
        {QStringLiteral("state_topic"), n.topicPrefix + QStringLiteral("/gateway/status")},
        {QStringLiteral("payload_on"), QStringLiteral("online")},
        {QStringLiteral("payload_off"), QStringLiteral("offline")},
        {QStringLiteral("device_class"), QStringLiteral("connectivity")},
        {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
        {QStringLiteral("json_attributes_topic"),
         n.topicPrefix + QStringLiteral("/gateway/diagnostics")},
        {QStringLiteral("device"),
         QJsonObject{
             {QStringLiteral("identifiers"), QJsonArray{node}},
             {QStringLiteral("name"), QStringLiteral("ppmscope gateway %1").arg(n.gatewayId)},
             {QStringLiteral("model"), QStringLiteral("ppmscope-gateway")},
             {QStringLiteral("sw_version"), ppmscopeVersion()}}},
        {QStringLiteral("origin"), origin()},
    };
    return {QStringLiteral("%1/binary_sensor/%2/status/config").arg(n.discoveryPrefix, node),
            QJsonDocument(config).toJson(QJsonDocument::Compact)};
}

QList<DiscoveryMessage> discoveryMessages(const DiscoveryNames& n, const QString& sensorId) {
    const QString node = n.sensorNode(sensorId);
    const QString prefix = n.topicPrefix;
    // The same device object goes into every message of the sensor, which makes Home Assistant
    // group the entities under one device. via_device must equal the identifier that
    // gatewayDiscovery announces.
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QStringLiteral("CO2 sensor %1").arg(sensorId)},
        {QStringLiteral("model"), QStringLiteral("Infrared CO2 sensor (Modbus RTU)")},
        {QStringLiteral("via_device"), n.gatewayNode()}};
    // With availability_mode "all" both topics must report online: the sensor's own, and the
    // gateway's, without which a stopped gateway would leave its sensors looking available.
    const QJsonArray availability{
        QJsonObject{
            {QStringLiteral("topic"), QStringLiteral("%1/%2/availability").arg(prefix, sensorId)}},
        QJsonObject{{QStringLiteral("topic"), QStringLiteral("%1/gateway/status").arg(prefix)}}};
    QList<DiscoveryMessage> out;
    for (const Quantity& q : Quantities) {
        const QString key = QLatin1String(q.key);
        // Node "gw1_lab" and key "co2_ppm" give "gw1_lab_co2_ppm", distinct for each quantity of a
        // sensor.
        const QString id = QStringLiteral("%1_%2").arg(node, key);
        QJsonObject config{
            {QStringLiteral("name"), QLatin1String(q.name)},
            {QStringLiteral("unique_id"), id},
            {QStringLiteral("default_entity_id"), QStringLiteral("sensor.") + entitySlug(id)},
            {QStringLiteral("state_topic"), QStringLiteral("%1/%2/state").arg(prefix, sensorId)},
            {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(key)},
            {QStringLiteral("device_class"), QLatin1String(q.deviceClass)},
            {QStringLiteral("unit_of_measurement"), QString::fromUtf8(q.unit)},
            {QStringLiteral("state_class"), QStringLiteral("measurement")},
            {QStringLiteral("availability"), availability},
            {QStringLiteral("availability_mode"), QStringLiteral("all")},
            {QStringLiteral("json_attributes_topic"),
             QStringLiteral("%1/%2/diagnostics").arg(prefix, sensorId)},
            {QStringLiteral("device"), device},
            {QStringLiteral("origin"), origin()},
        };
        // Node and key are separate levels here, as sensorConfigFilter expects:
        // sensor/gw1_lab/co2_ppm/config after the prefix.
        out.append({QStringLiteral("%1/sensor/%2/%3/config").arg(n.discoveryPrefix, node, key),
                    QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    if (!n.calibration) return out;
    // Calibration figures come from a database, not from the sensor's replies, so they stay
    // available while the sensor itself does not answer.
    const QJsonArray gatewayOnly{
        QJsonObject{{QStringLiteral("topic"), QStringLiteral("%1/gateway/status").arg(prefix)}}};
    struct Figure {
        const char* key;
        const char* name;
        // What the two figures do not share: a date has neither a unit nor a state class, while
        // the error in ppm has both.
        QJsonObject extra;
    };
    const Figure figures[] = {
        {"calibration_due",
         "Calibration due",
         {{QStringLiteral("device_class"), QStringLiteral("date")}}},
        {"calibration_as_found_error_ppm",
         "Calibration as-found error",
         {{QStringLiteral("unit_of_measurement"), QStringLiteral("ppm")},
          {QStringLiteral("state_class"), QStringLiteral("measurement")}}},
    };
    for (const Figure& f : figures) {
        const QString key = QLatin1String(f.key);
        const QString id = QStringLiteral("%1_%2").arg(node, key);
        QJsonObject config{
            {QStringLiteral("name"), QLatin1String(f.name)},
            {QStringLiteral("unique_id"), id},
            {QStringLiteral("default_entity_id"), QStringLiteral("sensor.") + entitySlug(id)},
            {QStringLiteral("state_topic"),
             QStringLiteral("%1/%2/calibration").arg(prefix, sensorId)},
            {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(key)},
            {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
            {QStringLiteral("availability"), gatewayOnly},
            {QStringLiteral("device"), device},
            {QStringLiteral("origin"), origin()},
        };
        // insert would replace a field of the same name, so extra holds only keys that config does
        // not set above.
        for (auto it = f.extra.begin(); it != f.extra.end(); ++it)
            config.insert(it.key(), it.value());
        out.append({QStringLiteral("%1/sensor/%2/%3/config").arg(n.discoveryPrefix, node, key),
                    QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    return out;
}

// True only for a sensor's announcement whose via_device is this gateway's node, such as
// "gw1_gateway". An empty payload or one that is not a JSON object yields an empty object and so
// false, as does the gateway's own status message, which has no via_device.
bool announcedByGateway(const DiscoveryNames& n, const QByteArray& payload) {
    const QJsonObject o = QJsonDocument::fromJson(payload).object();
    return o.value(QStringLiteral("device")).toObject().value(QStringLiteral("via_device")) ==
           n.gatewayNode();
}
