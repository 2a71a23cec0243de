#pragma once
// The serial control the programs use: at every open it looks the port number up in the
// port map and hands the line to the back end that reaches it, the local one (a device
// path: QtSerialControl) or the network one (tcp://, rfc2217://: TcpSerialControl). Both
// are kept configured alike, so a port that moves from one kind to the other (comm.ports
// edited, another entry picked in the list) keeps its settings and thresholds.
#include "portmap.h"
#include "qtserialcontrol.h"
#include "serialcontrol.h"
#include "tcpserialcontrol.h"

#include <memory>

class RoutedSerialControl : public SerialControl {
    Q_OBJECT
public:
    explicit RoutedSerialControl(std::shared_ptr<PortMap> map, QObject* parent = nullptr);

    bool setCommPort(int16_t port) override;
    std::optional<int16_t> commPort() const override { return active_->commPort(); }
    bool setSettings(const QString& settings) override;
    QString settings() const override { return active_->settings(); }
    bool setPortOpen(bool open) override;
    std::optional<bool> portOpen() const override { return active_->portOpen(); }
    bool setInputMode(int16_t mode) override;
    bool setInputLen(int16_t len) override;
    bool setInBufferCount(int16_t n) override;
    bool setOutBufferCount(int16_t n) override;
    bool setSThreshold(int16_t n) override;
    bool setRThreshold(int16_t n) override;
    bool setOutput(const QByteArray& bytes) override { return active_->setOutput(bytes); }
    std::optional<QByteArray> input() override { return active_->input(); }
    std::optional<int16_t> commEvent() const override { return active_->commEvent(); }
    int16_t receiveThreshold() const override { return active_->receiveThreshold(); }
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
    SerialControl* idle();
    void follow(SerialControl* backEnd);

    std::shared_ptr<PortMap> map_;
    QtSerialControl local_;
    TcpSerialControl network_;
    SerialControl* active_;
};
