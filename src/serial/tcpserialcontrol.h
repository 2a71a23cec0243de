#pragma once
// The transport on a line behind a serial device server, over TCP (QTcpSocket):
// tcp://HOST:PORT (raw), rfc2217://HOST:PORT (Telnet COM-PORT-OPTION) or
// modbus-tcp://HOST[:PORT] (a Modbus TCP gateway: the RTU frames the Line sends and judges
// travel as MBAP, mbaplink.h), as the port map names it (networkline.h).
//
// - Opening never waits: setPortOpen(true) starts the connection and reads as open at once,
//   so the window thread never blocks on a slow or dead host. What is written while the
//   connection is being made waits and leaves once the line is ready (connected, and on
//   an RFC 2217 line the server has taken the line settings). connecting() tells the two
//   apart.
// - A connection that fails (host not found, refused, no answer within the connection
//   timeout), or one that goes away later (server stopped, network gone), gives lost()
//   once, and the port reads as closed from then on, as an unplugged adapter does.
//   lineProblem() says why, for the status bar; the serial diagnostics (--verbose) too.
// - Taking and dropping the bytes, the timestamps and the events are the rules every back end
//   shares (receivecore.h).
// - A peer that floods the line is held back by TCP itself: at most MaxReadChunk bytes are
//   read per turn of the event loop, and at most ReadBudgetBytes per ReadBudgetMs; the rest
//   waits in the kernel until the next period, and the server's sending waits with it. So the
//   work of one turn is bounded, timers and signals get their turns, and a flood costs a small
//   share of a core however fast it comes. The budget is over fifty times what the fastest
//   serial line carries (921600 baud: 92 KB/s). On an RFC 2217 line a subnegotiation longer
//   than any real one is dropped and counted with droppedInput() as line noise.
// - drop() drops what was received, including what the operating system holds;
//   on an RFC 2217 line the server is asked to purge its own receive buffer as well.
// - Settings: on an RFC 2217 line the baud rate and framing (8 data bits, the parity and stop
//   bits of 8N1, 8E1, 8O1 or 8N2, no flow control) are set on the remote line at connection,
//   and what changed at every change; on a raw line the server's own configuration sets the
//   line and the settings are only kept (for the times the line derives from it).
// - Direction control (RS-485) is the device server's own: a line asked for it does not
//   open, and says so.
#include "mbaplink.h"
#include "networkline.h"
#include "portmap.h"
#include "receivecore.h"
#include "telnetcodec.h"

#include <QElapsedTimer>
#include <QList>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>

class TcpSerialControl : public ReceiveCore {
    Q_OBJECT
public:
    static constexpr int DefaultConnectTimeoutMs = 5000;

    explicit TcpSerialControl(std::shared_ptr<PortMap> map = nullptr, QObject* parent = nullptr);
    ~TcpSerialControl() override;

    bool setSettings(const QString& settings) override;
    QString settings() const override { return settings_; }
    bool setPortOpen(bool open) override;
    std::optional<bool> portOpen() const override { return isOpen(); }
    bool write(const QByteArray& bytes) override;
    QString lineDescription() const override;
    bool connecting() const override { return phase_ == Phase::Connecting; }
    QString lineProblem() const override { return problem_; }
    // Negotiation answers are not queued past this many bytes waiting to leave: a server that
    // floods requests and reads nothing gets no more answers, instead of this side's memory.
    static constexpr qint64 MaxOutgoing = 64 * 1024;
    // Bytes read from the socket in one go: some MaxBufferedInput, so that a flood still
    // overruns the input bound (and is counted) rather than only slowing to its pace.
    static constexpr qint64 MaxReadChunk = 4 * MaxBufferedInput;
    static constexpr qint64 ReadBudgetBytes = 2 * MaxReadChunk;
    static constexpr int ReadBudgetMs = 100;
    // Answers left unsent for that reason.
    quint64 droppedAnswers() const { return droppedAnswers_; }
    // Bytes of over-long subnegotiations the Telnet layer dropped.
    quint64 droppedSubnegotiationBytes() const { return codec_.droppedSubnegotiationBytes(); }
    bool rateSetElsewhere() const override { return line_ && !rfc2217(); }
    // Kept; an open asked for direction control fails (the server switches direction).
    bool setRs485(const Rs485Settings& settings) override {
        rs485Wanted_ = settings.enabled();
        return true;
    }
    bool crcOnWire() const override { return !modbusTcp(); }
    // On a Modbus TCP line: the transaction ids and what was given up (late, unknown, malformed
    // replies).
    const MbapLink& mbapLink() const { return mbap_; }

    void setConnectTimeoutMs(int ms) { connectTimeoutMs_ = qMax(1, ms); }
    int connectTimeoutMs() const { return connectTimeoutMs_; }
    // The line as named in the port map while open or connecting.
    std::optional<NetworkLine> line() const { return line_; }

protected:
    bool lineOpen() const override { return isOpen(); }
    void fetchPending() override;
    void dropPending() override;

private:
    enum class Phase { Closed, Connecting, Ready, Lost };

    bool isOpen() const { return phase_ == Phase::Connecting || phase_ == Phase::Ready; }
    bool rfc2217() const { return line_ && line_->mode == NetworkLine::Mode::Rfc2217; }
    bool modbusTcp() const { return line_ && line_->mode == NetworkLine::Mode::ModbusTcp; }
    QString name() const;
    void onConnected();
    void onReadyRead();
    void acknowledgeNow();
    void onSocketError(QAbstractSocket::SocketError error);
    void onConnectTimeout();
    void takeSubnegotiation(const TelnetCodec::Subnegotiation& sub);
    void becomeReady();
    void send(const QByteArray& wireBytes);
    void fail(const QString& why, const QString& shown);
    void closeSocket();

    QTcpSocket socket_;
    QTimer connectTimer_;
    QTimer readResume_;        // the read budget is spent: reading waits for the next period
    QElapsedTimer readPeriod_; // since the read budget's period began
    qint64 readInPeriod_ = 0;  // bytes read in it
    int connectTimeoutMs_ = DefaultConnectTimeoutMs;
    Phase phase_ = Phase::Closed;
    std::optional<NetworkLine> line_;
    TelnetCodec codec_;
    MbapLink mbap_;
    QByteArray outbox_; // written while connecting, unescaped (MBAP already on Modbus TCP)
    QString problem_;
    bool opening_ = false; // inside setPortOpen(true)

    QString settings_ = QStringLiteral("9600,N,8,1");
    qint32 rate_ = 9600;
    LineFraming framing_;
    bool rs485Wanted_ = false; // direction control asked for: the server's own, refused at open
    quint64 openCount_ = 0;
    quint64 droppedAnswers_ = 0; // negotiation answers given up past MaxOutgoing
};
