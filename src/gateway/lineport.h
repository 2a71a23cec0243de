#pragma once
// The gateway's hold on one serial line: the transport opened the way ppmscope-cli opens it
// (COMn, a device path, tcp://HOST:PORT, rfc2217://HOST:PORT, named as given), and the Line that
// puts one request on it at a time and announces its transactions on its feed.
//
// The only place the gateway touches the serial layer and the Line: everything above speaks
// to open(), submit() and the signals below. A line that cannot be opened or goes away is
// reopened by the line's keeper (line/linekeeper.h), after FirstReopenMs, doubling up to
// MaxReopenMs, until close().
#include "gatewayconfig.h"
#include "transaction.h"

#include <QObject>
#include <memory>

class PortMap;
class Line;
class LineKeeper;
class RoutedSerialControl;
class TransactionFeed;

class LinePort : public QObject {
    Q_OBJECT
public:
    explicit LinePort(const LineConfig& config, QObject* parent = nullptr);
    ~LinePort() override;

    static constexpr qint64 FirstReopenMs = 1000;
    static constexpr qint64 MaxReopenMs = 60000;

    // Opens the line and keeps it open; the answer comes through openChanged(), from the
    // event loop for a network line, at once for a local one; a loss or a failed open is
    // followed by openChanged(true) once it is back.
    void open();
    // Closes the line; nothing more is tried.
    void close();
    // The line is not opened again (it stays closed until open()).
    void giveUp();
    bool isOpen() const { return open_; }
    // Why the line last failed to open or went away.
    QString problem() const { return problem_; }

    // The gateway's own polls carry the line's retries; a remote master's request
    // (Origin::ModbusTcp) is tried once, as its master retries by itself.
    quint64 submit(const QByteArray& request, Origin origin = Origin::Gateway);
    TransactionFeed* feed() const;

signals:
    // true: ready for requests; false: the open failed or the line went away (once, not at
    // every failed attempt to open it again).
    void openChanged(bool open);
    void completed(quint64 ticket, const Transaction& transaction, int attempts);

private:
    void settle(bool open, const QString& problem);
    QString problemText(const QString& what) const;
    void onSerialOpenChanged();
    void onLost();

    LineConfig config_;
    std::shared_ptr<PortMap> map_;
    std::unique_ptr<RoutedSerialControl> serial_;
    std::unique_ptr<Line> line_;
    std::unique_ptr<LineKeeper> keeper_;
    bool opening_ = false;
    bool open_ = false;
    bool echoLogged_ = false; // the adapter's echo was logged
    QString problem_;
};
