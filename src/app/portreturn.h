#pragma once
// The window's port, lost (a USB adapter pulled out, a network server gone), opened again by
// itself (line/linekeeper.h: the same device only, by its /dev/serial/by-id name where it has
// one; a network line after 1 s, doubling up to 30 s), and the operator told so once in the
// status bar. While it is away the status bar already says why, and the next query shows the
// window's closed-port message.
#include "linekeeper.h"

#include <QObject>
#include <QString>
#include <functional>

class Transport;

class PortReturn : public QObject {
    Q_OBJECT
public:
    // reopened: what the window does after opening the port (its receive threshold, ready
    // flag); say: the status bar's message.
    PortReturn(Transport* serial, std::function<void()> reopened,
               std::function<void(const QString&)> say, QObject* parent = nullptr,
               const QString& byIdDir = QStringLiteral("/dev/serial/by-id"));

    static constexpr int CheckMs = 1000;
    static constexpr int NetworkFirstMs = 1000;
    static constexpr int NetworkMaxMs = 30000;

    // The name watched for while the port is lost; empty when nothing is.
    QString waitingFor() const { return keeper_.waitingFor(); }

    static QString stableName(const QString& device, const QString& byIdDir) {
        return LineKeeper::stableName(device, byIdDir);
    }

private:
    LineKeeper keeper_;
};
