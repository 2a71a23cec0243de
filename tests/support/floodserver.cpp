/*
 * Keeps one client's socket filled with repetitions of a prebuilt chunk, and supplies the
 * arguments and /proc readings for watching a program under that load. listen comes first, since
 * url needs its port. accept sends any opening bytes and the first chunks; after that each
 * bytesWritten calls more, so the client's reading drives the flood.
 */
#include "floodserver.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <unistd.h>

namespace {
// Kept this low so that the flood's pace is what the client reads, not what this side queued.
constexpr qint64 MaxQueued = 256 * 1024;
constexpr qsizetype ChunkBytes = 64 * 1024;
} // namespace

FloodServer::FloodServer(FloodKind kind, bool rfc2217, QObject* parent)
    : QObject(parent), kind_(kind), rfc2217_(rfc2217), chunk_(chunk(kind)) {
    connect(&server_, &QTcpServer::newConnection, this, &FloodServer::accept);
}

bool FloodServer::listen() {
    return server_.listen(QHostAddress::LocalHost, 0);
}

QString FloodServer::url() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(rfc2217_ ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
        .arg(port());
}

QByteArray FloodServer::chunk(FloodKind kind) {
    QByteArray out;
    out.reserve(ChunkBytes + 16);
    switch (kind) {
    case FloodKind::RandomBytes: {
        // The fixed seed gives each run the same bytes, so a failure can be repeated.
        QRandomGenerator random(2217);
        out.resize(ChunkBytes);
        for (char& c : out)
            c = char(random.bounded(256));
        break;
    }
    case FloodKind::Subnegotiations:
        // The server's answers to SET-BAUDRATE, 9600 and 19200 in turn: each one a
        // subnegotiation a real server may send.
        while (out.size() < ChunkBytes) {
            // Ten bytes each, the rate in four of them, high byte first: 00 00 25 80 is 9600.
            // Whole pairs are added, so the chunk ends at 65540 bytes and repeating it never cuts
            // an answer in two.
            out += QByteArray::fromHex("fffa2c6500002580fff0");
            out += QByteArray::fromHex("fffa2c6500004b00fff0");
        }
        break;
    case FloodKind::EscapedIac:
        // An even count, so pairs stay whole from one chunk to the next.
        out.fill('\xff', ChunkBytes);
        break;
    case FloodKind::OpenSubnegotiation:
        out.fill('\x5a', ChunkBytes); // after the opening IAC SB 44, never an IAC
        break;
    }
    return out;
}

QString FloodServer::name(FloodKind kind) {
    switch (kind) {
    case FloodKind::RandomBytes:
        return QStringLiteral("random bytes");
    case FloodKind::Subnegotiations:
        return QStringLiteral("subnegotiations");
    case FloodKind::EscapedIac:
        return QStringLiteral("escaped 0xFF");
    case FloodKind::OpenSubnegotiation:
        return QStringLiteral("open subnegotiation");
    }
    return QString();
}

void FloodServer::accept() {
    while (QTcpSocket* next = server_.nextPendingConnection()) {
        // A new client takes the flood from the one before, as a device server's line does.
        if (client_) client_->deleteLater();
        client_ = next;
        // Read and dropped, or the client's bytes would pile up in the socket's buffer.
        connect(client_, &QTcpSocket::readyRead, client_, [c = client_] { c->readAll(); });
        connect(client_, &QTcpSocket::bytesWritten, this, &FloodServer::more);
        connect(client_, &QTcpSocket::disconnected, this, [this, c = client_] {
            // A replaced client may disconnect after its successor was stored, which must not be
            // forgotten then.
            if (client_ == c) client_ = nullptr;
            c->deleteLater();
        });
        // Goes out ahead of the flood, uncounted in sent_; the open subnegotiation starts here
        // once, as its chunk holds no IAC.
        QByteArray opening;
        if (rfc2217_) opening += QByteArray::fromHex("fffd2c"); // IAC DO COM-PORT-OPTION
        if (kind_ == FloodKind::OpenSubnegotiation) opening += QByteArray::fromHex("fffa2c");
        client_->write(opening);
        more();
    }
}

void FloodServer::more() {
    // The limit is tested before a chunk is added: with 262143 bytes queued another 65536 still
    // go, so a little over the limit can wait.
    while (client_ && client_->state() == QAbstractSocket::ConnectedState &&
           client_->bytesToWrite() < MaxQueued) {
        client_->write(chunk_);
        sent_ += chunk_.size();
    }
}

namespace {

bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

QStringList floodedProgramArguments(FloodedProgram program, const QString& url,
                                    const QString& dir) {
    const QDir at(dir);
    // Window and Gateway get the line from files written here, Cli straight from its arguments, so
    // only those two can fail on writing.
    switch (program) {
    case FloodedProgram::Cli:
        return {"--port",   url, "--config-dir", dir,  "--timeout", "200", "read",
                "--repeat", "0", "--interval",   "100"};
    case FloodedProgram::Window:
        if (!writeText(at.filePath("comm.ports"), "COM1=" + url.toUtf8() + "\n") ||
            !writeText(at.filePath("comm.set"), "1,9600\r\n"))
            return {};
        return {"--config-dir", dir, "--poll", "100"};
    case FloodedProgram::Gateway: {
        // Port 1 of 127.0.0.1: no broker there; the readings wait in the queue.
        const QByteArray config = "[broker]\nurl = \"mqtt://127.0.0.1:1\"\n"
                                  "topic_prefix = \"flood\"\n"
                                  "[[line]]\nport = \"" +
                                  url.toUtf8() +
                                  "\"\nbaud = 9600\ntimeout_ms = 200\n"
                                  "[[line.sensor]]\naddress = 1\nid = \"flooded\"\n"
                                  "period_ms = 100\n";
        if (!writeText(at.filePath("gateway.toml"), config)) return {};
        return {"--config", at.filePath("gateway.toml"), "--state-dir", dir};
    }
    }
    return {};
}

QString floodedProgramName(FloodedProgram program) {
    switch (program) {
    case FloodedProgram::Cli:
        return QStringLiteral("ppmscope-cli");
    case FloodedProgram::Window:
        return QStringLiteral("ppmscope");
    case FloodedProgram::Gateway:
        return QStringLiteral("ppmscope-gateway");
    }
    return QString();
}

qint64 residentBytesOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // A line such as VmRSS: 2048 kB is cut after the colon and trimmed; its first word times 1024
    // gives 2097152.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    // Reached when the file has no VmRSS line, as for a process that has ended but is not yet
    // reaped.
    return -1;
}

double cpuSecondsOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold spaces: the fields are counted after its end.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    if (fields.size() < 13) return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    // fields[0] is field 3 of the line, so 14 and 15 sit at 11 and 12. At 100 ticks a second, 150
    // and 50 ticks make 2.0.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
}
