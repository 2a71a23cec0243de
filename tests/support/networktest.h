#pragma once
// For the tests of network lines: waiting on events, a port of 127.0.0.1 nobody listens on,
// and ser2net (the Debian package) on 127.0.0.1 in front of a serial device, raw or RFC 2217.
#include "eventwait.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// A port of 127.0.0.1 nobody listens on: bound for a moment, then given back.
quint16 freePort();

// Ends a server the test started: asked first (SIGTERM), killed when it does not end; the
// process is gone afterwards. Whether one runs.
void endServerProcess(std::unique_ptr<QProcess>& process);
bool serverProcessRuns(const std::unique_ptr<QProcess>& process);

// One ser2net process with one connection: TCP on 127.0.0.1 in front of a serial device
// that runs at 9600 baud 8N1, modem lines ignored; a new client takes the line from the one
// before. Stopped when destroyed.
class Ser2netServer {
public:
    // The installed program; empty when ser2net is not installed.
    static QString binary();
    // ser2net 4's YAML configuration for that connection.
    // line: ser2net's own line settings for the device ("9600n81", "9600e81").
    static QString config(quint16 port, const QString& device, bool rfc2217,
                          const QString& line = QStringLiteral("9600n81"));

    Ser2netServer() = default;
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    // Starts it on `port` (0: a free one) and waits until it listens there; false, and why,
    // when not. A port given again is the same server coming back.
    bool start(const QString& device, bool rfc2217, QString* why = nullptr, quint16 port = 0,
               const QString& line = QStringLiteral("9600n81"));
    // Goes away at once without a word, as a crashed or powered-off server does.
    void kill();
    // Asks it to end and waits for it.
    void stop();
    bool isRunning() const;
    quint16 port() const { return port_; }
    // tcp://127.0.0.1:PORT or rfc2217://127.0.0.1:PORT, as a port map names the line.
    QString url() const;

private:
    bool listening() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    bool rfc2217_ = false;
};
