#pragma once
// Gets a lost line back, the same way for every program: the window, the command line and the
// gateway each keep their port with one of these and add only their own words.
//
// - Lost: the port went away by itself (an adapter pulled out, a pseudo-terminal's far end
//   closed, a network server gone, a connection that could not be made); the port says why
//   (lineProblem()). A close of the owner's own, with nothing wrong, is no loss.
// - Said once: lost() with the cause when it goes, back() when it is open and ready again; the
//   attempts in between say nothing.
// - Reopened with one back-off (core/backoff.h): the first wait, doubled after each attempt
//   that fails, up to the bound; from the first wait again once it is back. A network line's
//   attempt lasts until its connection is ready or has failed.
// - The same device only, where asked (keepSameDevice): a local device is known by its stable
//   name (its /dev/serial/by-id link; an adapter keeps that name while ttyUSB0 may come back as
//   ttyUSB1), looked for at every first wait while it is absent (that costs nothing and counts
//   as no attempt), and an open that reaches another device is closed again. Otherwise the port
//   is opened as it is set (a link the port names may lead to a new device).
// - The owner opening the port meanwhile ends the wait, without a word: it is the owner's line
//   from then on.
#include "backoff.h"

#include <QObject>
#include <QString>
#include <QTimer>

class Transport;

class LineKeeper : public QObject {
    Q_OBJECT
public:
    explicit LineKeeper(Transport* port, QObject* parent = nullptr);

    // The waits between attempts: firstMs, doubled up to maxMs.
    void setBackoff(qint64 firstMs, qint64 maxMs);
    qint64 firstWaitMs() const { return firstMs_; }
    // While lost: the wait before the attempt now due, or the one that led to the attempt
    // under way; -1 otherwise (and while a connection attempt is under way).
    qint64 nextWaitMs() const;
    // Attempts to reopen since the line was lost.
    int attempts() const { return attempts_; }

    // Local devices come back only as the same device, by their name in byIdDir.
    void keepSameDevice(const QString& byIdDir = QStringLiteral("/dev/serial/by-id"));

    // Open and ready: not closed, not still connecting.
    bool lineOpen() const;
    // Lost, and being reopened.
    bool waiting() const { return waiting_; }
    // The name of the line last open: its device's stable name, or the line as it describes
    // itself ("COM4 → tcp://192.0.2.5:4001"); empty before it was open.
    QString lineName() const { return name_; }
    // What is waited for; empty when nothing is.
    QString waitingFor() const { return waiting_ ? name_ : QString(); }
    // The line last open is a local device (it has a device file).
    bool localDevice() const { return local_; }

    // The owner found the line closed before the keeper did (a failed open, a loss seen in a
    // reply): it is reopened as a lost one. No lost() for it (the owner knows); back() follows.
    void reopen();
    // Nothing more is tried until the line is lost again (the owner closes it, or ends).
    void stop();

    // The stable name of a device: the by-id link that leads to it, else the path itself.
    static QString stableName(const QString& device, const QString& byIdDir);

signals:
    // The line went away by itself; cause: the port's own words for why.
    void lost(const QString& cause);
    // The line is open and ready again after lost() or reopen().
    void back();

private:
    void onOpenChanged(bool open);
    void remember();
    void attempt();
    void scheduleNext();
    void returned();
    void endWait();
    bool setOpen(bool open);

    Transport* port_;
    qint64 firstMs_ = 1000;
    Backoff backoff_{1000, 30000};
    QString byIdDir_; // empty: any device the port leads to is taken back
    QString name_;
    bool local_ = false;
    bool waiting_ = false;
    bool connecting_ = false; // an attempt of the keeper's is connecting
    bool calling_ = false;    // inside a call of the keeper's own to the port
    int attempts_ = 0;
    QTimer retry_;
};
