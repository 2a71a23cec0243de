/*
 * Takes apart the Telnet stream of one TCP client and answers it. read() gathers bytes in pending_
 * and sorts them into line data, option negotiation and subnegotiations, leaving an unfinished
 * sequence for the next readyRead. A complete subnegotiation goes to take(), which logs it in
 * words, emits command() and writes the reply. listen() has to succeed before url() can name a
 * usable port.
 */
#include "fakerfc2217server.h"

#include <QTcpSocket>

#include <initializer_list>

namespace {
constexpr char Iac = char(255), Dont = char(254), Do = char(253), Wont = char(252),
               Will = char(251), Sb = char(250), Se = char(240);
constexpr char ComPort = char(44);

QByteArray bytes(std::initializer_list<char> list) {
    return QByteArray(list.begin(), qsizetype(list.size()));
}

QString parityName(int v) {
    switch (v) {
    case 1:
        return QStringLiteral("none");
    case 2:
        return QStringLiteral("odd");
    case 3:
        return QStringLiteral("even");
    case 4:
        return QStringLiteral("mark");
    case 5:
        return QStringLiteral("space");
    }
    // Reached for 0, which take() also passes for an empty value, and for values outside 1 to 5.
    return QStringLiteral("ask");
}
} // namespace

FakeRfc2217Server::FakeRfc2217Server(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &FakeRfc2217Server::accept);
}

bool FakeRfc2217Server::listen() {
    // Port 0 lets the system choose a free port, which url() then reads back.
    return server_.listen(QHostAddress::LocalHost, 0);
}

QString FakeRfc2217Server::url() const {
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(server_.serverPort());
}

void FakeRfc2217Server::accept() {
    QTcpSocket* next = server_.nextPendingConnection();
    // client_ stays set after the first connection, so later ones are closed at once and cannot
    // mix bytes into pending_.
    if (client_) {
        next->close();
        return;
    }
    client_ = next;
    connect(client_, &QTcpSocket::readyRead, this, &FakeRfc2217Server::read);
}

void FakeRfc2217Server::read() {
    pending_ += client_->readAll();
    // Whole sequences only; a part waits for the rest.
    qsizetype i = 0;
    while (i < pending_.size()) {
        if (pending_.at(i) != Iac) {
            data_ += pending_.at(i++);
            continue;
        }
        // A lone IAC at the end may start any kind of sequence, so it waits for its second byte.
        if (i + 1 >= pending_.size()) break;
        const char verb = pending_.at(i + 1);
        // A doubled IAC is one 0xFF byte of line data.
        if (verb == Iac) {
            data_ += Iac;
            i += 2;
        } else if (verb == Will || verb == Wont || verb == Do || verb == Dont) {
            if (i + 2 >= pending_.size()) break;
            const char option = pending_.at(i + 2);
            // Agreed to at once: WILL gets DO, DO gets WILL.
            if (verb == Will) client_->write(bytes({Iac, Do, option}));
            // WONT and DONT get no answer, only their three bytes are skipped.
            if (verb == Do) client_->write(bytes({Iac, Will, option}));
            i += 3;
        } else if (verb == Sb) {
            qsizetype end = i + 2;
            QByteArray sub;
            bool whole = false;
            // Looks at pairs, so the last byte is left until its successor arrives. Consuming IAC
            // IAC as a pair matters: FF FF F0 is the data bytes FF and F0, not an end mark.
            while (end + 1 < pending_.size()) {
                if (pending_.at(end) == Iac && pending_.at(end + 1) == Se) {
                    whole = true;
                    break;
                }
                if (pending_.at(end) == Iac && pending_.at(end + 1) == Iac) {
                    sub += Iac;
                    end += 2;
                    continue;
                }
                sub += pending_.at(end++);
            }
            // i still points at the opening IAC, so the next read parses the subnegotiation again
            // from its start and sub is rebuilt.
            if (!whole) break;
            take(sub);
            // end stands on the closing IAC; two more bytes pass it and SE.
            i = end + 2;
        } else {
            // Other two-byte Telnet commands are dropped without an answer.
            i += 2;
        }
    }
    // Removes only what was consumed; after a break the partial sequence stays at the front.
    pending_.remove(0, i);
}

void FakeRfc2217Server::take(const QByteArray& sub) {
    // Needs the option and a command byte; subnegotiations of other options are ignored and get no
    // reply.
    if (sub.size() < 2 || sub.at(0) != ComPort) return;
    const int code = quint8(sub.at(1));
    const QByteArray value = sub.mid(2);
    QString text;
    switch (code) {
    case 1: {
        quint32 rate = 0;
        // The rate comes high-order byte first: 00 00 25 80 becomes 0x2580, which is 9600.
        for (char c : value)
            rate = (rate << 8) | quint8(c);
        text = QStringLiteral("SET-BAUDRATE %1").arg(rate);
        break;
    }
    case 2:
        text = QStringLiteral("SET-DATASIZE %1").arg(value.isEmpty() ? 0 : quint8(value.at(0)));
        break;
    case 3:
        text =
            QStringLiteral("SET-PARITY ") + parityName(value.isEmpty() ? 0 : quint8(value.at(0)));
        break;
    case 4:
        text = QStringLiteral("SET-STOPSIZE %1").arg(value.isEmpty() ? 0 : quint8(value.at(0)));
        break;
    case 5:
        text = QStringLiteral("SET-CONTROL %1").arg(value.isEmpty() ? 0 : quint8(value.at(0)));
        break;
    case 12:
        text = QStringLiteral("PURGE-DATA %1").arg(value.isEmpty() ? 0 : quint8(value.at(0)));
        break;
    default:
        text = QStringLiteral("COMMAND %1").arg(code);
    }
    // Logged before the signal, so a slot on command() already finds the entry in commands().
    commands_ << text;
    emit command(text);
    // The server's answer: the code + 100 and the value in effect.
    QByteArray answer = bytes({Iac, Sb, ComPort, char(code + 100)});
    for (char c : value) {
        answer += c;
        // A 255 in the value is doubled, or the client would take it for the start of a Telnet
        // command.
        if (c == Iac) answer += Iac;
    }
    answer += bytes({Iac, Se});
    client_->write(answer);
}
