/*
 * Fills the Modbus TCP server's settings and the sensors' unit and allow_writes keys from the
 * parsed TOML, into a configuration whose lines have been read before. A wrong value adds an error
 * with its place in the source and leaves the earlier value, and reading goes on, so one run can
 * report several mistakes. The server's table comes first, because the check for shared unit ids
 * depends on whether the server is enabled.
 */
#include "modbusserverconfig.h"

#include "modbusserverconfigread.h"

#include <QHash>
#include <QRegularExpression>

namespace {

ConfigError errorAt(const QString& path, const toml::source_region& at, const QString& message) {
    return {path, int(at.begin.line), int(at.begin.column), message};
}

// A whole number in [min, max] at key, or nothing (and an error when it is there but wrong).
std::optional<int> wholeNumber(const toml::table& t, const char* key, const QString& where, int min,
                               int max, const QString& path, QList<ConfigError>& errors) {
    const toml::node* n = t.get(key);
    // A missing key is no error: the caller keeps its default.
    if (!n) return std::nullopt;
    const auto v = n->as_integer();
    // A quoted "8" or 8.0 is not an integer node and is refused. The range is tested on the 64-bit
    // value, before it is narrowed: 4294967304 would otherwise become 8.
    if (!v || v->get() < min || v->get() > max) {
        errors << errorAt(path, n->source(),
                          QStringLiteral("%1.%2 must be a whole number from %3 to %4")
                              .arg(where, QLatin1String(key))
                              .arg(min)
                              .arg(max));
        return std::nullopt;
    }
    return int(v->get());
}

void readServer(const toml::table& t, const QString& path, ModbusServerConfig& s,
                QList<ConfigError>& errors) {
    const QString where = QStringLiteral("modbus_server");
    for (auto&& [key, node] : t) {
        const std::string_view k = key.str();
        if (k != "listen" && k != "max_connections" && k != "max_queued" && k != "idle_timeout_s")
            errors << errorAt(path, key.source(),
                              QStringLiteral("unknown key \"%1\" in modbus_server")
                                  .arg(QString::fromStdString(std::string(k))));
    }
    // Set whatever the keys hold, so the unit ids are checked even when a key here is wrong.
    s.enabled = true;
    if (const toml::node* n = t.get("listen")) {
        static const QRegularExpression hostPort(QStringLiteral("^(.+):([0-9]{1,5})$"));
        const auto text = n->value<std::string>();
        // A value that is not a string becomes an empty text, which cannot match. The host part
        // takes all up to the last colon: [::1]:5020 gives [::1] and 5020.
        const auto m = hostPort.match(text ? QString::fromStdString(*text) : QString());
        // Five digits reach up to 99999, so 70000 matches the pattern and is refused by the range.
        const int port = m.hasMatch() ? m.captured(2).toInt() : -1;
        // Port 0 takes any free one (the log says which).
        if (!m.hasMatch() || port < 0 || port > 65535) {
            errors << errorAt(path, n->source(),
                              QStringLiteral("modbus_server.listen: give HOST:PORT, e.g. "
                                             "127.0.0.1:5020"));
        } else {
            // An IPv6 host loses its brackets, [::1] becoming ::1, the form QHostAddress reads.
            // Whether the host is an address at all shows only in ModbusServer::listen().
            QString host = m.captured(1);
            if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                host = host.mid(1, host.size() - 2);
            s.host = host;
            s.port = port;
        }
    }
    if (auto n = wholeNumber(t, "max_connections", where, 1, 1024, path, errors))
        s.maxConnections = *n;
    if (auto n = wholeNumber(t, "max_queued", where, 1, 1024, path, errors)) s.maxQueued = *n;
    if (auto n = wholeNumber(t, "idle_timeout_s", where, 1, 86400, path, errors))
        s.idleTimeoutS = *n;
}

} // namespace

void readModbusServerConfig(const toml::table& root, const QString& path, GatewayConfig& c,
                            QList<ConfigError>& errors) {
    if (const toml::node* n = root.get("modbus_server")) {
        if (const toml::table* t = n->as_table())
            readServer(*t, path, c.modbusServer, errors);
        else
            errors << errorAt(path, n->source(),
                              QStringLiteral("modbus_server must be a [modbus_server] table"));
    }
    // The sensors' own keys: their unit id (unique over the whole server) and whether a remote
    // master may write.
    const toml::array* lines = root.get("line") ? root.get("line")->as_array() : nullptr;
    // A sensor without a unit key takes part through modbusUnit() as well.
    QHash<int, int> unitLine; // unit id -> the source line that took it
    // The configuration's lines and the TOML tables are paired by index, so the lines must have
    // been stored in the file's order. The shorter of the two ends the loop, here and for the
    // sensors.
    for (int l = 0; lines && l < c.lines.size() && std::size_t(l) < lines->size(); ++l) {
        const toml::table* lt = (*lines)[std::size_t(l)].as_table();
        const toml::array* sensors =
            lt && lt->get("sensor") ? lt->get("sensor")->as_array() : nullptr;
        for (int i = 0;
             sensors && i < c.lines[l].sensors.size() && std::size_t(i) < sensors->size(); ++i) {
            const toml::table* st = (*sensors)[std::size_t(i)].as_table();
            if (!st) continue;
            SensorConfig& s = c.lines[l].sensors[i];
            // Messages count from 1, the indexes from 0.
            const QString where = QStringLiteral("line %1 sensor %2").arg(l + 1).arg(i + 1);
            if (auto u = wholeNumber(*st, "unit", where, 1, 255, path, errors)) s.unit = *u;
            if (const toml::node* w = st->get("allow_writes")) {
                if (auto b = w->as_boolean())
                    s.allowWrites = b->get();
                else
                    errors << errorAt(
                        path, w->source(),
                        QStringLiteral("%1.allow_writes must be true or false").arg(where));
            }
            // The two keys are checked above even without a server; a shared unit id matters only
            // when one is enabled.
            if (!c.modbusServer.enabled) continue;
            const int unit = s.modbusUnit();
            // The error points at the key that gave the id: unit, or address where unit is left
            // out.
            const toml::node* at = st->get("unit") ? st->get("unit") : st->get("address");
            const int sourceLine = at ? int(at->source().begin.line) : 0;
            // With address 12 and no unit on one sensor and unit = 12 on a later one, the later is
            // reported and the message names the first one's line. The first keeps the entry, so a
            // third is compared with it too.
            if (unitLine.contains(unit))
                errors << errorAt(path, at ? at->source() : st->source(),
                                  QStringLiteral("%1: unit %2 is already a sensor's (at line %3); "
                                                 "give one of them a unit of its own")
                                      .arg(where)
                                      .arg(unit)
                                      .arg(unitLine[unit]));
            else
                unitLine.insert(unit, sourceLine);
        }
    }
}
