#pragma once
// A line this tool only listens to. It opens nothing and sends nothing: it takes a serial
// control already open (the command line), or holds the window's Line for listening (origin
// Listen: the Line sends no other client's request while held, and hands on what comes with
// none pending), and hands on what arrives, with the time it was read. This class is the only
// code that touches the line while the bus is listened to, and it has no way to send: no
// request, no Output, nothing a caller could ask to write.
#include "wiretime.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class Line;
class Transport;

class ListeningLine : public QObject {
    Q_OBJECT
public:
    explicit ListeningLine(Transport* port, QObject* parent = nullptr);
    explicit ListeningLine(Line* line, QObject* parent = nullptr);
    ~ListeningLine() override;

    // Starts taking what arrives; what waited before is dropped (the middle of a frame heard
    // from its start on would be noise). False when the control is not open, or another
    // client holds the Line.
    bool start();
    void stop();
    bool listening() const { return listening_; }
    // Takes at once what the driver holds but has not announced yet (a silence is only a
    // silence when nothing waits).
    void takeWaiting();
    // The line's settings ("9600,E,8,1"), a name of it, whether it is open.
    QString settings() const;
    QString description() const;
    bool open() const;
    // Bytes the control gave up before they were taken (its input bound); through a Line,
    // none: the Line counts those.
    quint64 droppedInput() const;

signals:
    // Bytes heard, the last of them read from the driver at `at`.
    void heard(const QByteArray& bytes, WireTime at);
    void openChanged(bool open);

private:
    void take();

    // Either may go first at the end of a program: the window's Line and port are not ours.
    QPointer<Line> line_; // listened through, when given
    QPointer<Transport> port_;
    bool throughLine_ = false;
    bool listening_ = false;
};
