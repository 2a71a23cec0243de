#pragma once
// The gateway's hold on one serial line: the transport opened the way ppmscope-cli opens it
// (COMn, a device path, tcp://HOST:PORT, rfc2217://HOST:PORT, named as given), and the Line that
// puts one request on it at a time and announces its transactions on its feed.
//
// The only place the gateway touches the serial layer and the Line: everything above speaks
// to open(), submit() and the signals below.
#include "gatewayconfig.h"
#include "transaction.h"

#include <QObject>
#include <memory>

class PortMap;
class Line;
class RoutedSerialControl;
class TransactionFeed;

class LinePort : public QObject {
    Q_OBJECT
public:
    explicit LinePort(const LineConfig& config, QObject* parent = nullptr);
    ~LinePort() override;

    // Opens the line; the answer comes through openChanged(), from the event loop for a
    // network line, at once for a local one.
    void open();
    void close();
    bool isOpen() const { return open_; }
    // Why the line last failed to open or went away.
    QString problem() const { return problem_; }

    // The gateway's own polls carry the line's retries; a remote master's request
    // (Origin::ModbusTcp) is tried once, as its master retries by itself.
    quint64 submit(const QByteArray& request, Origin origin = Origin::Gateway);
    TransactionFeed* feed() const;

signals:
    // true: ready for requests; false: the open failed or the line went away.
    void openChanged(bool open);
    void completed(quint64 ticket, const Transaction& transaction, int attempts);

private:
    void settle(bool open, const QString& problem);
    QString problemText(const QString& what) const;
    void onSerialOpenChanged();

    LineConfig config_;
    std::shared_ptr<PortMap> map_;
    std::unique_ptr<RoutedSerialControl> serial_;
    std::unique_ptr<Line> line_;
    bool opening_ = false;
    bool open_ = false;
    bool echoLogged_ = false; // the adapter's echo was logged
    QString problem_;
};
