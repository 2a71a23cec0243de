#pragma once
// A hostile far end for a network line (tcp://, rfc2217://): a TCP server on 127.0.0.1 that
// sends its one client a flood without pause, as fast as the client takes it, and reads and
// forgets whatever the client sends. It never queues more than a little itself, so the
// flood's pace is the client's.
//
// The floods, each as it meets a Telnet decoder on an RFC 2217 line (on a raw line every one
// is line bytes):
//   RandomBytes         bytes of a fixed pseudo-random sequence, IAC among them
//   Subnegotiations     short, well-formed COM-PORT-OPTION answers (IAC SB 44 ... IAC SE)
//   EscapedIac          IAC IAC again and again: 0xFF line bytes
//   OpenSubnegotiation  IAC SB 44, then bytes that never reach IAC SE
// On an RFC 2217 line it first agrees to COM-PORT-OPTION (IAC DO 44), so the line is ready.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

enum class FloodKind { RandomBytes, Subnegotiations, EscapedIac, OpenSubnegotiation };

class FloodServer : public QObject {
    Q_OBJECT
public:
    FloodServer(FloodKind kind, bool rfc2217, QObject* parent = nullptr);

    // Listens on a free port of 127.0.0.1; false when it cannot.
    bool listen();
    quint16 port() const { return server_.serverPort(); }
    // tcp://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT, as a port map names the line.
    QString url() const;
    // Bytes of the flood handed to the client's socket so far (all clients together).
    qint64 sent() const { return sent_; }
    // Whether a client is connected now.
    bool connected() const { return client_ != nullptr; }
    // What one repetition of the flood holds.
    static QByteArray chunk(FloodKind kind);
    static QString name(FloodKind kind);

private:
    void accept();
    void more();

    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    FloodKind kind_;
    bool rfc2217_;
    QByteArray chunk_;
    qint64 sent_ = 0;
};

// One of the programs started against a flood, each polling the line as an operator would:
//   Cli      ppmscope-cli --timeout 200 read --repeat 0 --interval 100
//   Window   ppmscope --poll 100, COM1 mapped to the line (run it offscreen)
//   Gateway  ppmscope-gateway, one sensor every 100 ms, timeout 200 ms, a broker nobody runs
enum class FloodedProgram { Cli, Window, Gateway };

// The arguments that start `program` on the line `url`, its configuration written into `dir`
// (which must exist); empty when a file could not be written.
QStringList floodedProgramArguments(FloodedProgram program, const QString& url, const QString& dir);
QString floodedProgramName(FloodedProgram program);

// VmRSS of a process in bytes, from /proc/PID/status; -1 when it cannot be read (gone).
qint64 residentBytesOf(qint64 pid);
// User + system CPU time a process has used so far, in seconds, from /proc/PID/stat; -1 when
// it cannot be read.
double cpuSecondsOf(qint64 pid);
