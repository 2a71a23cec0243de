#pragma once
// The window's port, lost (a USB adapter pulled out), opened again by itself when the same
// device comes back, and the operator told so. "The same device": its /dev/serial/by-id name
// where it has one (an adapter keeps that name, while ttyUSB0 may come back as ttyUSB1),
// otherwise the device path. A network line (tcp://, rfc2217://) whose server went away is
// connected again with a back-off (NetworkFirstMs, doubling up to NetworkMaxMs), and the
// operator told once it is ready.
#include "backoff.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class Transport;

class PortReturn : public QObject {
    Q_OBJECT
public:
    static constexpr int CheckMs = 1000;
    static constexpr int NetworkFirstMs = 1000;
    static constexpr int NetworkMaxMs = 30000;

    // reopened: what the window does after opening the port (its receive threshold, ready
    // flag); say: the status bar's message.
    PortReturn(Transport* serial, std::function<void()> reopened,
               std::function<void(const QString&)> say, QObject* parent = nullptr,
               const QString& byIdDir = QStringLiteral("/dev/serial/by-id"));

    // The name watched for while the port is lost; empty when nothing is.
    QString waitingFor() const { return timer_.isActive() || networkWaiting_ ? name_ : QString(); }

    // The stable name of a device: the by-id link that leads to it, else the path itself.
    static QString stableName(const QString& device, const QString& byIdDir);

private:
    void openChanged(bool open);
    void check();
    void reconnect();
    void networkBack();
    QString lineName() const;

    Transport* serial_;
    std::function<void()> reopened_;
    std::function<void(const QString&)> say_;
    QString byIdDir_;
    QString name_;   // of the device last open
    QString device_; // where name_ led then
    bool reopening_ = false;
    bool network_ = false;        // the line last open connects over the network
    bool networkWaiting_ = false; // lost, and being connected again
    QTimer timer_;
    QTimer retry_; // the next connection attempt of a lost network line
    Backoff backoff_{NetworkFirstMs, NetworkMaxMs};
};
