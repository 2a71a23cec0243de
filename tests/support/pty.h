#pragma once
// A real pseudo-terminal for tests about the wire: the slave side is a device
// path a serial port opens, the master side is the other end of the cable.
#include <QByteArray>
#include <QString>

class PtyPair {
public:
    // Opens the pair with both sides raw; isValid() tells whether it worked.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return master_ >= 0; }
    QString slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }
    // Kept open by the pair, so the device stays and its line settings can be read.
    int slaveFd() const { return slave_; }

    // Writes every byte to the master side (what the far end sends).
    bool write(const QByteArray& bytes);
    // The same as a line at this rate carries them, from now: each byte once its character
    // (10 bits) has gone by. A sensor's answer comes so on a real line, never sooner. Runs the
    // event loop while it waits.
    bool writePaced(const QByteArray& bytes, int baud);
    // What the far end receives: waits up to timeoutMs for the first bytes, then
    // takes everything that is there. Runs the event loop while it waits, so that
    // a QSerialPort in this thread can send.
    QByteArray readAvailable(int timeoutMs);
    // Collects until count bytes came or timeoutMs passed.
    QByteArray readCount(int count, int timeoutMs);
    // The far end goes away: the slave side hangs up.
    void closeMaster();

    // The line speed set on the slave side, custom rates included; -1 on failure.
    qint32 slaveBaudRate() const;
    // The framing set on the slave side, from its termios flags: "8N1", "8E1", "8O1", "8N2",
    // "7E1" and so on; empty on failure.
    QString slaveFraming() const;

private:
    QByteArray readNow();

    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
};
