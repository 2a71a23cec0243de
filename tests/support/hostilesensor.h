#pragma once
// A sensor that misbehaves on purpose, on a real pseudo-terminal, for tests of what a master
// makes of a hostile line. The registers and the answers are the virtual sensor's (src/sim);
// only the hostility is added here, one named behaviour at a time, each with its parameter.
//
// The sensor serves the pty's master side from a thread of its own, so a test may run a
// program on the slave side, or wait in any way it likes, without holding it up.
//
// Every measurement read starting at register 0 is stamped: register 0 carries 1000 + the
// request's number (from 1), a second sensor's answer 5000 + it. So each request's values
// differ from every other request's, and a value shown for the wrong request is caught.
// exchanges() says, per request, which answers went out for it and every byte written.
#include "pty.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>
#include <memory>

enum class Hostility {
    None,           // a well-behaved sensor
    LateOnce,       // the first reply param ms after its request
    LateAlways,     // every reply param ms after its request
    StrayAhead,     // param random bytes ahead of each reply, in the same write
    HeaderAhead,    // "addr 03 40" (the start of a longer frame) ahead of each reply, then a
                    // pause of param ms before the reply
    Noise,          // random bytes (1 to param) every 1 to 10 ms, all along; replies as usual
    NoiseSilent,    // the same noise, and no reply to anything
    SecondAnswer,   // a second sensor at the same address answers param ms after the first,
                    // both paced at 9600 baud as a real line carries them; 0: both at once
    Paced,          // each reply one byte per character time (10 bits) at param baud
    EchoWithoutCrc, // a write's echo without its CRC: 6 bytes
    FromAddressZero // every reply sent from address 0 (with a good CRC of its own)
};

QString hostilityName(Hostility kind);

// One request as the sensor saw it, and what it sent for it.
struct HostileExchange {
    QByteArray request;
    QList<QByteArray> answers; // the whole answers written for it, in order, stray bytes apart
    QByteArray written;        // every byte written while it was the last request, noise too
};

class HostileWire;

class HostileSensor {
public:
    explicit HostileSensor(Hostility kind = Hostility::None, int param = 0, uint32_t seed = 1);
    ~HostileSensor();
    HostileSensor(const HostileSensor&) = delete;
    HostileSensor& operator=(const HostileSensor&) = delete;

    // Opens the pseudo-terminal and starts serving; false when the pty could not be had.
    bool start();
    // The device a master opens.
    QString devicePath() const;

    // Safe from any thread.
    QList<HostileExchange> exchanges() const;
    int requestsSeen() const;

private:
    Hostility kind_;
    int param_;
    uint32_t seed_;
    PtyPair pty_;
    QThread thread_;
    std::unique_ptr<HostileWire> wire_;
};
