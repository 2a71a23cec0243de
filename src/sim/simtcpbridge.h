#pragma once
// The virtual sensor on a TCP port of 127.0.0.1 (ppmscope-sim --tcp PORT): one client at a
// time is joined to the slave side of the sensor's pseudo-terminal, byte for byte, as a
// serial device server in raw mode joins a network client to its serial line. The sensor's
// pacing and faults apply unchanged. Only the loopback interface is listened on.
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
    // "tcp://127.0.0.1:PORT", what a master names the line by.
    QString url() const;

private:
    void accept();
    void fromClient();
    void toLine();
    void fromLine();
    void dropClient();

    // What the client sent and the line has not taken yet. The line is drained by this same
    // thread's event loop (the sensor's replies come back through fromLine), so a full line
    // is waited for with a notifier, never by retrying; the client is read no further than
    // this, and TCP holds the rest back.
    static constexpr qsizetype MaxPending = 16 * 1024;
    QByteArray pending_;

    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
};
