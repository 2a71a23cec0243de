#pragma once
// A serial device server in RFC 2217 mode, as small as a test needs: it accepts one client on
// 127.0.0.1, agrees to every option the client offers or asks for, answers each
// COM-PORT-OPTION command as the RFC asks (code + 100, the value echoed), and logs the commands
// in words ("SET-BAUDRATE 9600", "SET-PARITY even", "SET-STOPSIZE 2"). Its parser is its own,
// written from the RFC, so it checks the client's encoding rather than sharing it. Line data
// is kept in data().
#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

class FakeRfc2217Server : public QObject {
    Q_OBJECT
public:
    explicit FakeRfc2217Server(QObject* parent = nullptr);
    bool listen();
    QString url() const;
    QStringList commands() const { return commands_; }
    QByteArray data() const { return data_; }

signals:
    void command(const QString& text);

private:
    void accept();
    void read();
    void take(const QByteArray& sub);

    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    QByteArray pending_;
    QStringList commands_;
    QByteArray data_;
};
