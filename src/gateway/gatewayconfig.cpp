/*
 * Turns the TOML text of the configuration into a GatewayConfig, or into a list of errors with
 * their positions. A syntax error ends the work at once; after that, a single Reader goes through
 * all the tables and gathers every complaint, so that one run shows them together. The read
 * functions fill the structs as they go, often storing a value they have just complained about,
 * which is harmless because parseGatewayConfig() hands out a configuration only when the error
 * list is empty. Order matters in places: the broker's URL comes before its TLS files, and the
 * broker table before the gateway id derived from its topic prefix.
 */
#include "gatewayconfig.h"

#include "modbusserverconfigread.h"
#include "networkline.h"
#include "portmap.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <toml++/toml.h>

#include <sstream>
#include <string_view>
#include <utility>

namespace {

// Typed access to the tables, with one error list shared by all of them. The getters return
// nullopt both for a key left out and for one with a wrong value, and only the second adds an
// error; the caller then leaves its field at the default. A caller for whom a key is mandatory
// must ask the table itself which of the two it was.
class Reader {
public:
    explicit Reader(QString file) : file_(std::move(file)) {}

    QList<ConfigError> errors;

    void error(const toml::source_region& at, const QString& message) {
        errors.append({file_, int(at.begin.line), int(at.begin.column), message});
    }
    void error(const toml::node& at, const QString& message) { error(at.source(), message); }

    // Keys a table may have; any other is named with its position (a typo would otherwise be
    // silently ignored and its default taken).
    void onlyKeys(const toml::table& table, const QString& where,
                  std::initializer_list<std::string_view> allowed) {
        // Does not stop at the first unknown key, so several typos in one table are each reported
        // at their own place.
        for (auto&& [key, node] : table) {
            bool known = false;
            for (auto a : allowed)
                known = known || key.str() == a;
            if (!known)
                error(key.source(),
                      QStringLiteral("unknown key \"%1\" in %2")
                          .arg(QString::fromStdString(std::string(key.str())), where));
        }
    }

    std::optional<QString> string(const toml::table& t, const char* key, const QString& where) {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        if (auto s = n->value<std::string>()) return QString::fromStdString(*s);
        error(*n, QStringLiteral("%1.%2 must be a string").arg(where, QLatin1String(key)));
        return std::nullopt;
    }

    std::optional<qint64> integer(const toml::table& t, const char* key, const QString& where,
                                  qint64 min, qint64 max) {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        // as_integer() gives null for anything but a TOML integer, so 10.0 is refused here and not
        // converted.
        const auto v = n->as_integer();
        if (!v) {
            error(*n,
                  QStringLiteral("%1.%2 must be a whole number").arg(where, QLatin1String(key)));
            return std::nullopt;
        }
        const qint64 x = v->get();
        // Both bounds are themselves allowed. The check is made in 64 bits, before callers narrow
        // the value to int, so a huge number cannot wrap into the range.
        if (x < min || x > max) {
            error(*n, QStringLiteral("%1.%2 = %3 is out of range (%4 to %5)")
                          .arg(where, QLatin1String(key))
                          .arg(x)
                          .arg(min)
                          .arg(max));
            return std::nullopt;
        }
        return x;
    }

    std::optional<bool> boolean(const toml::table& t, const char* key, const QString& where) {
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        if (auto b = n->value<bool>()) return *b;
        error(*n, QStringLiteral("%1.%2 must be true or false").arg(where, QLatin1String(key)));
        return std::nullopt;
    }

    // Null when the key is absent. Callers dereference the result without a test, so use it only
    // where the key is known to be there, as after a getter has returned a value.
    const toml::node* node(const toml::table& t, const char* key) { return t.get(key); }

private:
    QString file_;
};

// '#' and '+' are MQTT wildcards and may not stand in a topic that is published to. Slashes at the
// ends are refused because topics are made by adding "/..." to the prefix; one inside is fine:
// "site/lab" passes, "site/" does not.
bool validTopicPrefix(const QString& prefix) {
    static const QRegularExpression topicPart(QStringLiteral("^[^#+\\s]+$"));
    return topicPart.match(prefix).hasMatch() && !prefix.startsWith(QLatin1Char('/')) &&
           !prefix.endsWith(QLatin1Char('/'));
}

// Checks the form of the port only; whether the device exists is not looked at. The forms are
// tried in turn: COMn, a network address, then an absolute path. The reason is written to why only
// when the answer is false, and why must not be null.
bool validPort(const QString& port, QString* why) {
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (port.isEmpty()) {
        *why = QStringLiteral("line.port is empty");
        return false;
    }
    const auto m = comName.match(port);
    if (m.hasMatch()) {
        // toInt() gives 0 for a number too large for an int, so COM99999999999 fails the lower
        // bound and is refused like COM0.
        const int n = m.captured(1).toInt();
        if (n < 1 || n > PortMap::MaxPort) {
            *why = QStringLiteral("port %1: port numbers go from COM1 to COM%2")
                       .arg(port)
                       .arg(PortMap::MaxPort);
            return false;
        }
        return true;
    }
    if (looksLikeNetworkLine(port)) {
        if (parseNetworkLine(port)) return true;
        *why = QStringLiteral("port %1: a network line is tcp://HOST:PORT, rfc2217://HOST:PORT "
                              "or modbus-tcp://HOST[:PORT], the port 1 to 65535")
                   .arg(port);
        return false;
    }
    if (!port.startsWith(QLatin1Char('/'))) {
        *why = QStringLiteral("port %1: give COMn, an absolute device path, tcp://HOST:PORT, "
                              "rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT]")
                   .arg(port);
        return false;
    }
    return true;
}

// Fills b from the [broker] table. The URL has to be read first, since the checks of the TLS files
// look at b.tls, and the username before the password file's check that there is one.
void readBroker(Reader& r, const toml::table& t, BrokerConfig& b) {
    const QString where = QStringLiteral("broker");
    r.onlyKeys(t, where,
               {"url", "topic_prefix", "homeassistant", "discovery_prefix", "ca_file", "cert_file",
                "key_file", "username", "password_file", "client_id", "diagnostics_s"});
    if (auto url = r.string(t, "url", where)) {
        const QUrl u(*url, QUrl::StrictMode);
        const QString scheme = u.scheme();
        // Whatever stands before '@' is never repeated: it may be a password.
        static const QRegularExpression userInfo(QStringLiteral("//[^/]*@"));
        QString shown = *url;
        shown.replace(userInfo, QStringLiteral("//…@"));
        if (url->contains(userInfo)) {
            r.error(*r.node(t, "url"),
                    QStringLiteral("broker.url %1 carries credentials, which would be shown and "
                                   "logged: give the user as broker.username and the password in "
                                   "a file of its own, named by broker.password_file")
                        .arg(shown));
        } else if (!u.isValid() ||
                   (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")) ||
                   u.host().isEmpty() || !u.path().isEmpty() || u.port() == 0) {
            r.error(*r.node(t, "url"),
                    QStringLiteral("broker.url %1: give mqtt://HOST[:PORT] or mqtts://HOST[:PORT]")
                        .arg(shown));
        } else {
            // The four fields are set together, so host, port and TLS always belong to the same
            // URL.
            b.url = *url;
            b.host = u.host();
            b.tls = scheme == QLatin1String("mqtts");
            b.port = u.port(b.tls ? 8883 : 1883);
        }
    }
    if (auto prefix = r.string(t, "topic_prefix", where)) {
        if (!validTopicPrefix(*prefix))
            r.error(*r.node(t, "topic_prefix"),
                    QStringLiteral("broker.topic_prefix \"%1\": no blanks, '#' or '+', and no '/' "
                                   "at either end")
                        .arg(*prefix));
        else
            b.topicPrefix = *prefix;
    }
    if (auto ha = r.boolean(t, "homeassistant", where)) b.homeAssistant = *ha;
    if (auto prefix = r.string(t, "discovery_prefix", where)) {
        if (!validTopicPrefix(*prefix))
            r.error(*r.node(t, "discovery_prefix"),
                    QStringLiteral("broker.discovery_prefix \"%1\": no blanks, '#' or '+', and no "
                                   "'/' at either end")
                        .arg(*prefix));
        else
            b.discoveryPrefix = *prefix;
    }
    // The files of TLS: each must be there, and each means mqtts://.
    for (auto [key, field] : {std::pair{"ca_file", &b.caFile}, std::pair{"cert_file", &b.certFile},
                              std::pair{"key_file", &b.keyFile}}) {
        const auto file = r.string(t, key, where);
        if (!file) continue;
        // The path is stored below even after a complaint. The test of the pair that follows the
        // loop then counts the file as given, and does not add a second error about a missing
        // partner.
        if (!QFile::exists(*file))
            r.error(*r.node(t, key),
                    QStringLiteral("broker.%1 %2 does not exist").arg(QLatin1String(key), *file));
        else if (!b.tls)
            r.error(*r.node(t, key),
                    QStringLiteral("broker.%1 is for TLS, but broker.url is mqtt://, which is not "
                                   "encrypted: give mqtts://")
                        .arg(QLatin1String(key)));
        *field = *file;
    }
    // True when exactly one of the two is set. The error is placed at the one that is there, as
    // the other may have no node to point to.
    if (b.certFile.isEmpty() != b.keyFile.isEmpty())
        r.error(*r.node(t, b.certFile.isEmpty() ? "key_file" : "cert_file"),
                QStringLiteral("broker.cert_file and broker.key_file go together: the client "
                               "certificate and its private key"));
    if (auto user = r.string(t, "username", where)) b.username = *user;
    if (auto pw = r.string(t, "password_file", where)) {
        // Opened only to find out early whether it can be read. The password itself is not kept in
        // the configuration: readPasswordFile() fetches it when the link's options are built.
        QFile f(*pw);
        if (!f.open(QIODevice::ReadOnly))
            r.error(*r.node(t, "password_file"),
                    QStringLiteral("broker.password_file %1 cannot be read").arg(*pw));
        b.passwordFile = *pw;
    }
    // A non-empty passwordFile means that the key is in the table, unless b came with one already,
    // so the node can be dereferenced.
    if (!b.passwordFile.isEmpty() && b.username.isEmpty())
        r.error(*r.node(t, "password_file"),
                QStringLiteral("broker.password_file needs broker.username"));
    if (auto id = r.string(t, "client_id", where)) b.clientId = *id;
    if (auto d = r.integer(t, "diagnostics_s", where, 1, 86400)) b.diagnosticsS = int(*d);
}

void readGateway(Reader& r, const toml::table& t, GatewayConfig& c) {
    r.onlyKeys(t, QStringLiteral("gateway"), {"id"});
    if (auto id = r.string(t, "id", QStringLiteral("gateway"))) {
        if (!validGatewayId(*id))
            r.error(*r.node(t, "id"),
                    QStringLiteral("gateway.id \"%1\": use only a-z, 0-9 and '-'").arg(*id));
        // Stored even when refused above. The recorded error rejects the whole configuration, and
        // a non-empty id keeps the fallback from the topic prefix out of the way.
        c.gatewayId = *id;
    }
}

void readMetrics(Reader& r, const toml::table& t, GatewayConfig& c) {
    r.onlyKeys(t, QStringLiteral("metrics"), {"listen"});
    const auto listen = r.string(t, "listen", QStringLiteral("metrics"));
    if (!listen) return;
    // The first group is greedy, so the split is at the last colon: "[::1]:9532" gives the host
    // "[::1]" and the port 9532. Five digits at most keep toInt() from overflowing; 99999 still
    // gets through and is caught by the range test.
    static const QRegularExpression hostPort(QStringLiteral("^(.+):([0-9]{1,5})$"));
    const auto m = hostPort.match(*listen);
    const int port = m.hasMatch() ? m.captured(2).toInt() : 0;
    if (!m.hasMatch() || port < 1 || port > 65535) {
        r.error(
            *r.node(t, "listen"),
            QStringLiteral("metrics.listen %1: give HOST:PORT, e.g. 127.0.0.1:9532").arg(*listen));
        return;
    }
    QString host = m.captured(1);
    // The brackets only set an IPv6 address apart from the port in the text; the host is stored
    // without them, "[::1]" as "::1".
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    c.metricsHost = host;
    c.metricsPort = port;
}

void readSensor(Reader& r, const toml::table& t, const QString& where, SensorConfig& s) {
    // unit and allow_writes are the Modbus TCP server's (modbusserverconfig.cpp).
    r.onlyKeys(t, where, {"address", "id", "period_ms", "unit", "allow_writes"});
    // 1 to 247 are the addresses Modbus gives to single devices; 0 is its broadcast. When the
    // getter returns nothing, the second test separates a missing address from a wrong one, which
    // already has its error.
    if (auto a = r.integer(t, "address", where, 1, 247))
        s.address = int(*a);
    else if (!t.get("address"))
        r.error(t, QStringLiteral("%1 has no address").arg(where));
    if (auto id = r.string(t, "id", where)) {
        if (!validSensorId(*id))
            r.error(*r.node(t, "id"),
                    QStringLiteral("%1.id \"%2\": use only a-z, 0-9, '_' and '-'").arg(where, *id));
        s.id = *id;
    } else if (!t.get("id")) {
        r.error(t, QStringLiteral("%1 has no id").arg(where));
    }
    // From a tenth of a second to one day. configSummary() divides by this period, so the lower
    // bound must stay above zero.
    if (auto p = r.integer(t, "period_ms", where, 100, 86400000)) s.periodMs = int(*p);
}

// The line's own keys as written, its sensors left out, whatever keys a line has.
QString lineKeysText(const toml::table& t) {
    // A copy, because the sensors are erased from it. Gateway::reload() compares this text to
    // decide whether an open line can stay: a changed sensor leaves it alike, while any other
    // changed key closes and reopens the line. Being a comparison of text, it also sees a
    // difference when a default is merely written out.
    toml::table own = t;
    own.erase("sensor");
    std::ostringstream text;
    text << own;
    return QString::fromStdString(text.str());
}

// Reads one [[line]] table into line. index counts from 0, while messages and default names count
// from 1. Checks that need the other lines, such as a port or a name used twice, are left to
// parseGatewayConfig().
void readLine(Reader& r, const toml::table& t, int index, LineConfig& line) {
    const QString where = QStringLiteral("line %1").arg(index + 1);
    r.onlyKeys(t, where,
               {"port", "name", "baud", "framing", "rs485", "gap_ms", "echo", "timeout_ms",
                "late_guard_ms", "retries", "sensor"});
    // The default name depends on the position: moving an unnamed line from first to second turns
    // line1 into line2, and reload(), which also compares names, then opens it anew.
    line.name = QStringLiteral("line%1").arg(index + 1);
    if (auto port = r.string(t, "port", where)) {
        QString why;
        if (!validPort(*port, &why)) r.error(*r.node(t, "port"), why);
        line.port = *port;
    } else if (!t.get("port")) {
        r.error(t, QStringLiteral("%1 has no port").arg(where));
    }
    if (auto name = r.string(t, "name", where)) {
        if (!validSensorId(*name))
            r.error(
                *r.node(t, "name"),
                QStringLiteral("%1.name \"%2\": use only a-z, 0-9, '_' and '-'").arg(where, *name));
        line.name = *name;
    }
    if (auto baud = r.integer(t, "baud", where, 300, 4000000)) line.baud = int(*baud);
    if (auto timeout = r.integer(t, "timeout_ms", where, 10, 60000)) line.timeoutMs = int(*timeout);
    // -1 as written: one reply timeout, as when the key is left out.
    if (auto guard = r.integer(t, "late_guard_ms", where, -1, 60000))
        line.lateGuardMs = int(*guard);
    if (auto retries = r.integer(t, "retries", where, 0, 5)) line.retries = int(*retries);
    if (auto framing = r.string(t, "framing", where)) {
        if (const auto f = parseLineFraming(*framing))
            line.setup.framing = *f;
        else
            r.error(*r.node(t, "framing"),
                    QStringLiteral("%1.framing \"%2\": use \"8N1\", \"8E1\", \"8O1\" or \"8N2\"")
                        .arg(where, *framing));
    }
    if (auto rs485 = r.string(t, "rs485", where)) {
        QString why;
        if (const auto s = parseRs485(*rs485, &why))
            line.setup.rs485 = *s;
        else
            r.error(*r.node(t, "rs485"),
                    QStringLiteral("%1.rs485 \"%2\": %3 (e.g. \"rts-on-send,before=1,after=1\")")
                        .arg(where, *rs485, why));
    }
    // -1 as written: 3.5 characters, as when the key is left out.
    if (auto gap = r.integer(t, "gap_ms", where, -1, MaxGapMs)) line.setup.gapMs = int(*gap);
    // parseLineEcho() writes into the setup itself, so it is called only when the key is there.
    if (auto echo = r.string(t, "echo", where); echo && !parseLineEcho(*echo, &line.setup.echo))
        r.error(
            *r.node(t, "echo"),
            QStringLiteral("%1.echo \"%2\": use \"auto\", \"on\" or \"off\"").arg(where, *echo));

    const toml::node* sensors = t.get("sensor");
    if (!sensors) {
        r.error(t, QStringLiteral("%1 has no [[line.sensor]]").arg(where));
        return;
    }
    // Single brackets, [line.sensor], make a table and not an array, so as_array() returns null
    // and the mistake gets a message of its own.
    const toml::array* list = sensors->as_array();
    if (!list) {
        r.error(*sensors, QStringLiteral("%1: sensor must be [[line.sensor]] tables").arg(where));
        return;
    }
    // Where each address was first used, so that the error for a repeated one can name that line
    // of the file. It is made anew for each serial line: the same address on two lines is no
    // conflict.
    QHash<int, toml::source_region> addresses;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const toml::table* st = (*list)[i].as_table();
        const QString sw = QStringLiteral("%1 sensor %2").arg(where).arg(i + 1);
        if (!st) {
            r.error((*list)[i], QStringLiteral("%1 must be a table").arg(sw));
            continue;
        }
        SensorConfig s;
        readSensor(r, *st, sw, s);
        // A sensor without an address key is left out of the comparison, as it holds only the
        // default and has been reported by readSensor().
        if (st->get("address") && addresses.contains(s.address))
            r.error(*st->get("address"),
                    QStringLiteral("%1: address %2 is already used on this line (at line %3)")
                        .arg(sw)
                        .arg(s.address)
                        .arg(addresses[s.address].begin.line));
        else if (st->get("address"))
            addresses.insert(s.address, st->get("address")->source());
        line.sensors.append(s);
    }
    line.settings = lineKeysText(t);
}

} // namespace

QString ConfigError::text() const {
    return QStringLiteral("%1:%2:%3: %4").arg(file).arg(line).arg(column).arg(message);
}

// Used for line names as well as sensor ids. Capitals, slashes and an empty string fail.
bool validSensorId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9_-]+$"));
    return pattern.match(id).hasMatch();
}

// Stricter than validSensorId() by one character: '_' is missing, because the discovery ids use it
// to join the gateway id to the sensor id, and the joint must stay unambiguous.
bool validGatewayId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9-]+$"));
    return pattern.match(id).hasMatch();
}

// Replaces each character outside a-z and 0-9 by '-', after lowering capitals: "Site_A/lab"
// becomes "site-a-lab". Different prefixes can meet in one id, as "a/b" and "a_b" both give "a-b";
// gateways for which that matters need gateway.id written out.
QString gatewayIdFromPrefix(const QString& topicPrefix) {
    QString id;
    for (const QChar ch : topicPrefix.toLower())
        id += (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) ||
                      (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))
                  ? ch
                  : QLatin1Char('-');
    return id;
}

// A file that cannot be opened is reported like any other error, with 0:0 for its position since
// there is no text to point into.
ConfigResult loadGatewayConfig(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt,
                {{path, 0, 0, QStringLiteral("cannot read the file: %1").arg(file.errorString())}}};
    return parseGatewayConfig(file.readAll(), path);
}

// The result holds either a configuration or errors, never both. path serves for messages and is
// kept in the configuration; the file is not read from it here.
ConfigResult parseGatewayConfig(const QByteArray& text, const QString& path) {
    toml::table root;
    try {
        root = toml::parse(std::string_view(text.constData(), std::size_t(text.size())),
                           path.toStdString());
    } catch (const toml::parse_error& e) {
        // After a syntax error there is no table to examine, so this one error is returned alone.
        // The description is a view, hence its size is passed along with its data.
        const auto& at = e.source().begin;
        return {std::nullopt,
                {{path, int(at.line), int(at.column),
                  QString::fromUtf8(e.description().data(), int(e.description().size()))}}};
    }

    Reader r(path);
    GatewayConfig c;
    c.path = path;
    r.onlyKeys(root, QStringLiteral("the file"),
               {"gateway", "broker", "metrics", "queue", "line", "modbus_server", "calibration"});
    if (const toml::node* gateway = root.get("gateway")) {
        if (const toml::table* t = gateway->as_table())
            readGateway(r, *t, c);
        else
            r.error(*gateway, QStringLiteral("gateway must be a [gateway] table"));
    }
    if (const toml::node* broker = root.get("broker")) {
        if (const toml::table* t = broker->as_table())
            readBroker(r, *t, c.broker);
        else
            r.error(*broker, QStringLiteral("broker must be a [broker] table"));
    }
    if (const toml::node* metrics = root.get("metrics")) {
        if (const toml::table* t = metrics->as_table())
            readMetrics(r, *t, c);
        else
            r.error(*metrics, QStringLiteral("metrics must be a [metrics] table"));
    }
    if (const toml::node* queue = root.get("queue")) {
        if (const toml::table* t = queue->as_table()) {
            r.onlyKeys(*t, QStringLiteral("queue"), {"max_mb"});
            // Multiplied in 64 bits: the largest value, 100000 MB, is 104857600000 bytes and would
            // not fit an int.
            if (auto mb = r.integer(*t, "max_mb", QStringLiteral("queue"), 1, 100000))
                c.queueMaxBytes = *mb * 1024 * 1024;
        } else {
            r.error(*queue, QStringLiteral("queue must be a [queue] table"));
        }
    }

    if (const toml::node* calibration = root.get("calibration")) {
        if (const toml::table* t = calibration->as_table()) {
            r.onlyKeys(*t, QStringLiteral("calibration"), {"database"});
            if (auto db = r.string(*t, "database", QStringLiteral("calibration"))) {
                // An empty path is refused because an empty calibrationDatabase means that
                // calibration is off, as configSummary() shows it; leaving the key out is the way
                // to say so.
                if (db->isEmpty())
                    r.error(*r.node(*t, "database"),
                            QStringLiteral("calibration.database: give the path of a "
                                           "calibrations.sqlite"));
                c.calibrationDatabase = *db;
            }
        } else {
            r.error(*calibration, QStringLiteral("calibration must be a [calibration] table"));
        }
    }

    // list is null both when there is no line and when it is not an array, and the loop below
    // tests it for that reason. With no line at all there is no node to point to, so the error is
    // put at 1:1.
    const toml::node* lines = root.get("line");
    const toml::array* list = lines ? lines->as_array() : nullptr;
    if (!lines)
        r.errors.append({path, 1, 1, QStringLiteral("no [[line]]: name at least one serial line")});
    else if (!list)
        r.error(*lines, QStringLiteral("line must be [[line]] tables"));
    QHash<QString, int> ids, names, ports;
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        const toml::table* t = (*list)[i].as_table();
        if (!t) {
            r.error((*list)[i], QStringLiteral("line %1 must be a table").arg(i + 1));
            continue;
        }
        LineConfig line;
        readLine(r, *t, int(i), line);
        // One device under two names (a link and its target) is one line too.
        const QString canonical = QFileInfo(line.port).canonicalFilePath();
        // canonicalFilePath() is empty for a path that does not exist, as with an unplugged
        // adapter, and the path is then compared as written. COM names and network addresses are
        // also compared as written.
        const QString device =
            line.port.startsWith(QLatin1Char('/')) && !canonical.isEmpty() ? canonical : line.port;
        // A line without a port key is not compared; readLine() has already reported it. The map
        // holds the line's index from 0, hence the 1 added for the message.
        if (t->get("port") && ports.contains(device))
            r.error(*t->get("port"),
                    QStringLiteral("port %1 is already line %2's%3")
                        .arg(line.port)
                        .arg(ports[device] + 1)
                        .arg(device != line.port ? QStringLiteral(" (both are %1)").arg(device)
                                                 : QString()));
        ports.insert(device, int(i));
        // A default name can clash too: if the first line is named line2 and the second has no
        // name, both are line2. The error then points to the table, as there is no name key.
        if (names.contains(line.name))
            r.error(t->get("name") ? t->get("name")->source() : t->source(),
                    QStringLiteral("line name %1 is used twice").arg(line.name));
        names.insert(line.name, int(i));
        const toml::array* sensors = t->get("sensor") ? t->get("sensor")->as_array() : nullptr;
        for (int s = 0; s < line.sensors.size(); ++s) {
            const QString& id = line.sensors[s].id;
            const toml::table* st = sensors ? (*sensors)[std::size_t(s)].as_table() : nullptr;
            if (id.isEmpty() || !st || !st->get("id")) continue;
            // The map spans all the lines, unlike the one for addresses, since the topics of all
            // sensors share one prefix. The id gateway is refused because PREFIX/gateway/status is
            // the gateway's own topic.
            if (ids.contains(id))
                r.error(*st->get("id"), QStringLiteral("sensor id %1 is used twice (ids name "
                                                       "topics and must be unique)")
                                            .arg(id));
            else if (id == QLatin1String("gateway"))
                r.error(*st->get("id"), QStringLiteral("sensor id gateway names the gateway's "
                                                       "own topics; give the sensor another id"));
            ids.insert(id, 1);
        }
        c.lines.append(line);
    }
    // Must come after the [broker] table has been read, wherever that stands in the file, so that
    // the id follows the configured prefix and not the default one.
    if (c.gatewayId.isEmpty()) c.gatewayId = gatewayIdFromPrefix(c.broker.topicPrefix);
    // Called once the lines and their sensors are in c, and before the errors are counted, so that
    // what it adds to the list also rejects the configuration.
    readModbusServerConfig(root, path, c, r.errors);
    if (!r.errors.isEmpty()) return {std::nullopt, r.errors};
    return {c, {}};
}
