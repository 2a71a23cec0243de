#pragma once
// The transport the programs use: at every open it looks at what the target reaches now (a
// port name through the port map, a device path or a URL as given) and hands the line to the
// back end for it, the local one (a device path: QtSerialControl) or the network one (tcp://,
// rfc2217://, modbus-tcp://: TcpSerialControl). Both are kept configured alike, so a port
// that moves from one kind to the other (comm.ports edited, another entry picked in the list)
// keeps its settings.
#include "portmap.h"
#include "qtserialcontrol.h"
#include "tcpserialcontrol.h"
#include "transport.h"

#include <memory>

class RoutedSerialControl : public Transport {
    Q_OBJECT
public:
    explicit RoutedSerialControl(std::shared_ptr<PortMap> map = nullptr, QObject* parent = nullptr);

    bool setTarget(const QString& target) override;
    QString target() const override { return active_->target(); }
    bool setSettings(const QString& settings) override;
    QString settings() const override { return active_->settings(); }
    bool setPortOpen(bool open) override;
    std::optional<bool> portOpen() const override { return active_->portOpen(); }
    bool write(const QByteArray& bytes) override { return active_->write(bytes); }
    QByteArray take() override { return active_->take(); }
    void drop() override { active_->drop(); }
    int bytesWaiting() override { return active_->bytesWaiting(); }
    QByteArray peek() const override { return active_->peek(); }
    WireTime lastWriteTime() const override { return active_->lastWriteTime(); }
    WireTime lastReadTime() const override { return active_->lastReadTime(); }
    QString lineDescription() const override { return active_->lineDescription(); }
    QString devicePath() const override { return active_->devicePath(); }
    bool connecting() const override { return active_->connecting(); }
    QString lineProblem() const override { return active_->lineProblem(); }
    bool lineBusy() const override { return active_->lineBusy(); }
    quint64 droppedInput() const override {
        return local_.droppedInput() + network_.droppedInput();
    }
    bool rateSetElsewhere() const override { return active_->rateSetElsewhere(); }
    bool setRs485(const Rs485Settings& settings) override;
    Rs485Settings rs485() const override { return active_->rs485(); }
    bool crcOnWire() const override { return active_->crcOnWire(); }

    QtSerialControl& local() { return local_; }
    TcpSerialControl& network() { return network_; }
    bool usesNetwork() const { return active_ == &network_; }

private:
    // Every setter goes to both back ends; the answer is the one in charge of the line.
    template <typename Setter> bool both(Setter set) {
        const bool ok = set(*active_);
        set(*idle());
        return ok;
    }
    Transport* idle();
    void follow(Transport* backEnd);

    std::shared_ptr<PortMap> map_;
    QtSerialControl local_;
    TcpSerialControl network_;
    Transport* active_;
};
