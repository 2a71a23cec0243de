#pragma once
// The virtual sensor on a TCP port of 127.0.0.1 (ppmscope-sim --tcp PORT): one client at a
// time is joined to the slave side of the sensor's pseudo-terminal, byte for byte, as a
// serial device server in raw mode joins a network client to its serial line. The sensor's
// pacing and faults apply unchanged. Only the loopback interface is listened on.
//
// In RFC 2217 mode (ppmscope-sim --tcp PORT --rfc2217) the client speaks Telnet with
// COM-PORT-OPTION: every option it offers or asks for is agreed to, each command is answered
// as the RFC asks (its code + 100, the value echoed), 0xFF is doubled both ways, and the line
// carries the client's bytes to the sensors only while the rate and framing it asked for are
// the sensors' own (until it asks, the line is at theirs), as a real sensor hears only noise at
// another framing.
#include <QObject>
#include <QString>
#include <QTcpServer>

class QSocketNotifier;
class QTcpSocket;

class SimTcpBridge : public QObject {
    Q_OBJECT
public:
    explicit SimTcpBridge(QObject* parent = nullptr);
    ~SimTcpBridge() override;

    // Listens on 127.0.0.1:port (0: any free port) and opens the serial device.
    bool start(quint16 port, const QString& devicePath, QString* error = nullptr);
    quint16 port() const { return server_.serverPort(); }
    // "tcp://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT", what a master names the line by.
    QString url() const;
    // Before start(): RFC 2217 mode with the sensors' rate (0: any) and framing (parity 'N',
    // 'E', 'O'; 1 or 2 stop bits); gate: the line carries requests only at those.
    void setRfc2217(int baud, char parity, int stopBits, bool gate);

private:
    void accept();
    void fromClient();
    void toLine();
    void fromLine();
    void dropClient();
    // RFC 2217: the client's Telnet stream taken apart; its line bytes into pending_.
    void takeTelnet(const QByteArray& bytes);
    void takeCommand(const QByteArray& sub);
    bool clientAtSensorsLine() const;

    // What the client sent and the line has not taken yet. The line is drained by this same
    // thread's event loop (the sensor's replies come back through fromLine), so a full line
    // is waited for with a notifier, never by retrying; the client is read no further than
    // this, and TCP holds the rest back.
    static constexpr qsizetype MaxPending = 16 * 1024;
    QByteArray pending_;

    bool rfc2217_ = false;
    bool gate_ = false;
    int baud_ = 0;
    char parity_ = 'N';
    int stopBits_ = 1;
    // What the client asked for; as the sensors' until it asks.
    int askedBaud_ = 0;
    char askedParity_ = 'N';
    int askedStopBits_ = 1;
    QByteArray telnet_; // an unfinished Telnet sequence from the client

    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
};
