#include "tcpserialcontrol.h"

#include "seriallog.h"

#include <QMetaObject>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

quint32 bigEndian32(const QByteArray& bytes, int at) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | uint8_t(bytes.at(at + i));
    return value;
}

} // namespace

TcpSerialControl::TcpSerialControl(std::shared_ptr<PortMap> map, QObject* parent)
    : ReceiveCore(std::move(map), parent) {
    socket_.setReadBufferSize(MaxReadChunk);
    readResume_.setSingleShot(true);
    connect(&readResume_, &QTimer::timeout, this, &TcpSerialControl::onReadyRead);
    connectTimer_.setSingleShot(true);
    // Not early, as a coarse timer may be: the message names the time allowed.
    connectTimer_.setTimerType(Qt::PreciseTimer);
    connect(&connectTimer_, &QTimer::timeout, this, &TcpSerialControl::onConnectTimeout);
    connect(&socket_, &QTcpSocket::connected, this, &TcpSerialControl::onConnected);
    connect(&socket_, &QTcpSocket::readyRead, this, &TcpSerialControl::onReadyRead);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &TcpSerialControl::onSocketError);
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        if (isOpen()) fail(QStringLiteral("the connection closed"), tr("连接已断开"));
    });
}

TcpSerialControl::~TcpSerialControl() {
    // No signals to a half-destroyed owner.
    socket_.disconnect(this);
    socket_.abort();
}

QString TcpSerialControl::name() const {
    return named(line_ ? line_->text() : QString());
}

bool TcpSerialControl::setSettings(const QString& settings) {
    const auto parsed = parseLineSettings(settings);
    if (!parsed) return false;
    const bool rateChanged = parsed->baud != rate_;
    const bool framingChanged = parsed->framing != framing_;
    settings_ = lineSettings(parsed->baud, parsed->framing);
    rate_ = parsed->baud;
    framing_ = parsed->framing;
    if (phase_ == Phase::Ready && rfc2217() && codec_.localOn(telnet::OptComPort)) {
        // Only what changed goes out: a server mid-line takes each command as it comes.
        if (rateChanged) {
            qCDebug(lcSerial).noquote()
                << QStringLiteral("%1: asking the server for %2 baud").arg(name()).arg(rate_);
            send(rfc2217::setBaudRate(quint32(rate_)));
        }
        if (framingChanged) {
            qCDebug(lcSerial).noquote()
                << QStringLiteral("%1: asking the server for %2").arg(name(), framing_.key());
            send(rfc2217::setFraming(framing_));
        }
    }
    return true;
}

bool TcpSerialControl::setPortOpen(bool open) {
    if (!open) {
        closeSocket();
        problem_.clear();
        return true;
    }
    if (isOpen()) return false;
    closeSocket(); // a connection lost but not yet torn down

    const PortMap::Entry entry = resolveTarget();
    const auto line = parseNetworkLine(entry.path);
    // A port name says where it leads; a URL given is its own name.
    const QString via = targetIsPortName()
                            ? QStringLiteral("%1 → %2").arg(target_, entry.path.isEmpty()
                                                                         ? QStringLiteral("nothing")
                                                                         : entry.path)
                            : target_;
    if (!line) {
        qCDebug(lcSerial).noquote()
            << QStringLiteral("%1: not a network line (tcp://HOST:PORT, "
                              "rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT])")
                   .arg(via);
        return false;
    }
    if (rs485Wanted_) {
        problem_ = tr("%1: RS-485 方向由串口服务器控制, 请把方向设为 off").arg(line->text());
        qCDebug(lcSerial).noquote()
            << QStringLiteral("%1: RS-485 direction control is the device server's own "
                              "setting, not this tool's: set rs485 off for this line")
                   .arg(via);
        return false;
    }
    line_ = line;
    codec_ = TelnetCodec();
    mbap_.reset();
    outbox_.clear();
    beginLine();
    problem_.clear();
    ++openCount_;
    phase_ = Phase::Connecting;
    qCDebug(lcSerial).noquote()
        << QStringLiteral("%1: connecting, %2 ms allowed")
               .arg(targetIsPortName() ? QStringLiteral("%1 → %2 (%3)")
                                             .arg(target_, line_->text(),
                                                  QLatin1String(PortMap::sourceName(entry.source)))
                                       : line_->text())
               .arg(connectTimeoutMs_);
    // Name lookup and connection run in the background: the caller goes on at once. A
    // failure known at once (a literal address refused on this host) comes back here.
    const quint64 generation = openCount_;
    connectTimer_.start(connectTimeoutMs_);
    opening_ = true;
    socket_.connectToHost(line_->host, line_->port);
    opening_ = false;
    if (generation != openCount_ || phase_ != Phase::Connecting) {
        // Failed before the caller was told anything: a plain failed open, no event.
        if (phase_ == Phase::Lost) {
            phase_ = Phase::Closed;
            socket_.abort();
        }
        return false;
    }
    emit openChanged(true);
    return true;
}

void TcpSerialControl::onConnected() {
    if (phase_ != Phase::Connecting) return;
    // Modbus frames are small and every millisecond counts: no Nagle delay.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    qCDebug(lcSerial).noquote() << QStringLiteral("%1: connected to %2")
                                       .arg(name(), line_->text(),
                                            socket_.peerAddress().toString());
    if (!rfc2217()) {
        becomeReady();
        return;
    }
    // The line settings go out once the server has answered the COM-PORT-OPTION offer;
    // until then requests wait, so that none leaves at the wrong rate.
    send(codec_.start());
}

void TcpSerialControl::becomeReady() {
    connectTimer_.stop();
    phase_ = Phase::Ready;
    if (rfc2217()) {
        if (codec_.localOn(telnet::OptComPort)) {
            send(rfc2217::setLine(quint32(rate_), framing_));
            qCDebug(lcSerial).noquote()
                << QStringLiteral("%1: line set to %2").arg(name(), settingsLabel(settings_));
        } else {
            qCDebug(lcSerial).noquote()
                << QStringLiteral("%1: the server refuses COM-PORT-OPTION; the line keeps "
                                  "the server's settings")
                       .arg(name());
        }
    } else if (modbusTcp()) {
        qCDebug(lcSerial).noquote()
            << QStringLiteral("%1: Modbus TCP, the gateway sets baud rate and framing").arg(name());
    } else {
        qCDebug(lcSerial).noquote()
            << QStringLiteral("%1: raw line, the server sets baud rate and framing").arg(name());
    }
    if (!outbox_.isEmpty()) {
        const QByteArray waiting = outbox_;
        outbox_.clear();
        wrote(WireTime::now());
        send(rfc2217() ? TelnetCodec::escape(waiting) : waiting);
    }
    emit openChanged(true);
}

void TcpSerialControl::send(const QByteArray& wireBytes) {
    if (wireBytes.isEmpty()) return;
    socket_.write(wireBytes);
    socket_.flush(); // hands the bytes to the kernel now, without waiting
}

void TcpSerialControl::onReadyRead() {
    if (!isOpen()) {
        socket_.readAll(); // a line already given up
        return;
    }
    if (readResume_.isActive()) return; // the budget is spent; the bytes wait
    if (!readPeriod_.isValid() || readPeriod_.elapsed() >= ReadBudgetMs) {
        readPeriod_.start();
        readInPeriod_ = 0;
    }
    const QByteArray chunk = socket_.read(qMin(MaxReadChunk, ReadBudgetBytes - readInPeriod_));
    readInPeriod_ += chunk.size();
    if (readInPeriod_ >= ReadBudgetBytes)
        readResume_.start(int(qMax<qint64>(1, ReadBudgetMs - readPeriod_.elapsed())));
    if (chunk.isEmpty()) return;
    acknowledgeNow();
    // As near to the wire as this thread gets: the server's stamp is out of reach.
    const WireTime now = WireTime::now();
    QByteArray data = chunk;
    quint64 lost = 0;
    if (rfc2217()) {
        const quint64 lostBefore = codec_.droppedSubnegotiationBytes();
        const TelnetCodec::Decoded decoded = codec_.decode(chunk);
        lost = codec_.droppedSubnegotiationBytes() - lostBefore;
        if (socket_.bytesToWrite() + decoded.reply.size() > MaxOutgoing)
            droppedAnswers_ += quint64(decoded.reply.size());
        else
            send(decoded.reply);
        for (const auto& sub : decoded.subnegotiations)
            takeSubnegotiation(sub);
        data = decoded.data;
        if (phase_ == Phase::Connecting && codec_.localAnswered(telnet::OptComPort)) becomeReady();
    } else if (modbusTcp()) {
        // Only the newest request's replies come up, as RTU frames; the rest is counted.
        MbapLink::Decoded decoded = mbap_.replies(chunk);
        for (const QString& why : decoded.reasons)
            qCDebug(lcSerial).noquote() << QStringLiteral("%1: %2").arg(name(), why);
        lost = decoded.dropped;
        data = decoded.rtu;
    }
    droppedBeforeReceive(lost, data.isEmpty());
    received(data, now);
}

void TcpSerialControl::acknowledgeNow() {
    // The server may hold the rest of a reply back until what it sent before is acknowledged
    // (Nagle's rule on its side: ser2net answers each PURGE-DATA, and splits replies at pauses
    // on the line), while this side delays its acknowledgement up to 40 ms. Acknowledging at
    // once after every read keeps that wait off each round trip. Linux clears the flag by
    // itself, so it is set again each time.
    const qintptr fd = socket_.socketDescriptor();
    if (fd < 0) return;
    const int on = 1;
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void TcpSerialControl::takeSubnegotiation(const TelnetCodec::Subnegotiation& sub) {
    if (sub.option != telnet::OptComPort || sub.payload.isEmpty()) return;
    const uint8_t command = uint8_t(sub.payload.at(0));
    if (command == rfc2217::ServerOffset + rfc2217::SetBaudRate && sub.payload.size() >= 5) {
        const quint32 rate = bigEndian32(sub.payload, 1);
        if (rate != quint32(rate_))
            qCDebug(lcSerial).noquote()
                << QStringLiteral("%1: the server runs the line at %2 baud, not %3")
                       .arg(name())
                       .arg(rate)
                       .arg(rate_);
    }
}

void TcpSerialControl::onSocketError(QAbstractSocket::SocketError error) {
    if (!isOpen()) return;
    if (phase_ == Phase::Connecting) {
        switch (error) {
        case QAbstractSocket::HostNotFoundError:
            fail(QStringLiteral("cannot connect: host not found"), tr("主机未找到"));
            return;
        case QAbstractSocket::ConnectionRefusedError:
            fail(QStringLiteral("cannot connect: connection refused"), tr("连接被拒绝"));
            return;
        case QAbstractSocket::RemoteHostClosedError:
            // ser2net does this when another client holds the line, or the device would not open.
            fail(QStringLiteral("cannot connect: Server closed the connection at once; is "
                                "the line in use by another client, or its device missing?"),
                 tr("连接被服务器关闭"));
            return;
        case QAbstractSocket::SocketTimeoutError:
            fail(QStringLiteral("cannot connect: timed out"), tr("连接超时"));
            return;
        default:
            fail(QStringLiteral("cannot connect: %1").arg(socket_.errorString()),
                 tr("连接失败: %1").arg(socket_.errorString()));
            return;
        }
    }
    if (error == QAbstractSocket::RemoteHostClosedError)
        fail(QStringLiteral("Server closed the connection"), tr("连接被服务器关闭"));
    else
        fail(QStringLiteral("the connection went away: %1").arg(socket_.errorString()),
             tr("连接中断: %1").arg(socket_.errorString()));
}

void TcpSerialControl::onConnectTimeout() {
    if (phase_ != Phase::Connecting) return;
    if (socket_.state() == QAbstractSocket::ConnectedState)
        fail(QStringLiteral("cannot connect: timed out after %1 ms waiting for the RFC 2217 "
                            "negotiation; is the server's port raw (tcp://)?")
                 .arg(connectTimeoutMs_),
             tr("服务器不支持 RFC 2217"));
    else
        fail(QStringLiteral("cannot connect: timed out after %1 ms").arg(connectTimeoutMs_),
             tr("连接超时"));
}

void TcpSerialControl::fail(const QString& why, const QString& shown) {
    connectTimer_.stop();
    const bool wasReady = phase_ == Phase::Ready;
    phase_ = Phase::Lost;
    outbox_.clear();
    problem_ = line_ ? line_->text() + QStringLiteral(": ") + shown : shown;
    qCDebug(lcSerial).noquote() << QStringLiteral("%1: %2%3")
                                       .arg(name(), why,
                                            wasReady ? QStringLiteral("; the port is closed")
                                                     : QString());
    // Torn down from the event loop: this may be running inside the socket's own signal.
    const quint64 generation = openCount_;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (phase_ == Phase::Lost && generation == openCount_) socket_.abort();
        },
        Qt::QueuedConnection);
    if (opening_) return; // setPortOpen reports it as a failed open
    raiseLost();
    emit openChanged(false);
}

void TcpSerialControl::closeSocket() {
    const bool announce = isOpen();
    connectTimer_.stop();
    readResume_.stop();
    phase_ = Phase::Closed;
    socket_.abort();
    clearReceived();
    outbox_.clear();
    if (announce) emit openChanged(false);
}

void TcpSerialControl::fetchPending() {
    if (phase_ == Phase::Closed || phase_ == Phase::Lost) return;
    if (socket_.bytesAvailable() > 0) {
        onReadyRead();
        return;
    }
    // Bytes the kernel holds but the event loop has not read yet (the thread was busy):
    // take them without waiting. Never when nothing is there: a peer's close alone would
    // be read here, inside the caller's call.
    int queued = 0;
    const qintptr fd = socket_.socketDescriptor();
    if (fd < 0 || ::ioctl(int(fd), FIONREAD, &queued) != 0 || queued <= 0) return;
    socket_.waitForReadyRead(0);
    // Asked from inside the socket's own readyRead (the Line asks as an answer settles), the
    // bytes come in without a second readyRead: take them here, or they wait in the socket
    // for a byte that never comes.
    if (socket_.bytesAvailable() > 0) onReadyRead();
}

void TcpSerialControl::dropPending() {
    // What the kernel holds comes in first, to be dropped with the rest.
    bytesWaiting();
    if (phase_ == Phase::Ready && rfc2217() && codec_.localOn(telnet::OptComPort))
        send(rfc2217::purgeReceive());
}

bool TcpSerialControl::write(const QByteArray& rtuBytes) {
    if (!isOpen()) return false;
    QByteArray bytes = rtuBytes;
    if (modbusTcp()) {
        bytes = mbap_.request(rtuBytes);
        if (bytes.isEmpty()) {
            // MBAP carries no CRC: a frame that is not whole with a good one cannot go as meant.
            qCDebug(lcSerial).noquote()
                << QStringLiteral("%1: not a whole RTU frame with a good CRC, not sent: %2")
                       .arg(name(), QString::fromLatin1(rtuBytes.toHex(' ')));
            return false;
        }
    }
    if (phase_ == Phase::Connecting) {
        outbox_ += bytes; // leaves as soon as the line is ready
        return true;
    }
    // Stamped just before the bytes go to the kernel, as on a local port.
    wrote(WireTime::now());
    const QByteArray wire = rfc2217() ? TelnetCodec::escape(bytes) : bytes;
    if (socket_.write(wire) != wire.size()) return false;
    socket_.flush();
    return true;
}

QString TcpSerialControl::lineDescription() const {
    if (!isOpen() || !line_) return QString();
    // A port name says where it leads; a URL given is shown as given.
    const QString head = targetIsPortName()
                             ? QStringLiteral("%1 → %2 · ").arg(target_, line_->text())
                             : line_->text() + QStringLiteral(" · ");
    if (phase_ == Phase::Connecting) return head + tr("连接中…");
    if (rfc2217() && codec_.localOn(telnet::OptComPort)) return head + settingsLabel(settings_);
    if (modbusTcp()) return head + QStringLiteral("Modbus TCP");
    return head + tr("线路参数由服务器设定");
}
