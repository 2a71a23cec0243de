/*
 * Builds the messages that make Home Assistant create entities for one sensor, one message per row
 * of the Quantities table. They share one device object and one availability list, built before
 * the loop; the key, name, device class and unit come from the row. The topics named in a payload
 * are where Home Assistant will listen, so they must match those the gateway publishes to.
 */
#include "discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The key also goes into the unique id, so changing it makes Home Assistant see a new entity.
struct Quantity {
    const char* key;  // object id and the state payload's field
    const char* name; // the entity's name in Home Assistant
    const char* deviceClass;
    const char* unit;
};
constexpr Quantity Quantities[] = {
    {"co2_ppm", "CO2", "carbon_dioxide", "ppm"},
    {"temperature_c", "Temperature", "temperature", "\u00b0C"},
    {"humidity_pct", "Humidity", "humidity", "%"},
    {"pressure_kpa", "Pressure", "atmospheric_pressure", "kPa"},
};
} // namespace

QList<DiscoveryMessage> discoveryMessages(const QString& prefix, const QString& sensorId) {
    // For sensor id "7" and key co2_ppm, node is ppmscope_7, the unique id is ppmscope_7_co2_ppm
    // and the config topic is homeassistant/sensor/ppmscope_7/co2_ppm/config.
    const QString node = QStringLiteral("ppmscope_%1").arg(sensorId);
    // The same identifiers in each config let Home Assistant group the entities under one device.
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QStringLiteral("CO2 sensor %1").arg(sensorId)},
        {QStringLiteral("model"), QStringLiteral("Infrared CO2 sensor (Modbus RTU)")},
        {QStringLiteral("via_device"), QStringLiteral("ppmscope_gateway")}};
    const QJsonArray availability{
        QJsonObject{
            {QStringLiteral("topic"), QStringLiteral("%1/%2/availability").arg(prefix, sensorId)}},
        QJsonObject{{QStringLiteral("topic"), QStringLiteral("%1/gateway/status").arg(prefix)}}};
    QList<DiscoveryMessage> out;
    for (const Quantity& q : Quantities) {
        const QString key = QLatin1String(q.key);
        // The entities read one shared state topic; the template picks the field, {{
        // value_json.co2_ppm }} for the first row.
        QJsonObject config{
            {QStringLiteral("name"), QLatin1String(q.name)},
            {QStringLiteral("unique_id"), QStringLiteral("%1_%2").arg(node, key)},
            {QStringLiteral("object_id"), QStringLiteral("%1_%2").arg(node, key)},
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
        };
        out.append({QStringLiteral("homeassistant/sensor/%1/%2/config").arg(node, key),
                    QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    return out;
}
