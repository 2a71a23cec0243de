#pragma once
// How a port number (COMn, n >= 1) reaches a device on this host.
//
// Default rule: COMn is the n-th serial device the host reports, USB and ACM
// adapters (ttyUSB*, ttyACM*) first, then every other device (ttyS*, ...), each
// group in natural name order (ttyS2 before ttyS10). The list is taken again at
// every lookup, so an adapter plugged in while the tool runs is found.
//
// The file comm.ports, beside comm.set, overrides the default line by line:
//
//     # the sensor's adapter, whatever order the kernel found it in
//     COM3 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0
//
//     # the sensors behind a serial device server (see networkline.h)
//     COM7 = tcp://192.0.2.5:4001
//     COM8 = rfc2217://192.0.2.5:4002
//
// One "COMn=path" per line (n from 1 to 255, the path absolute or a network line), blanks around
// the parts allowed, "#" starts a comment, and a line that does not read like
// this is ignored. Run-only overrides (setOverride) win over the file. Devices
// named in the file still count for the default rule: the file moves nothing.
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The words of PortMap::describe(), English for the command line; a window passes its own
// language.
struct PortWords {
    QString noDevice = QStringLiteral("no device");
    QString thisRun = QStringLiteral("this run");
};

class PortMap {
public:
    using DeviceLister = std::function<QStringList()>;
    enum class Source { None, RunOverride, PortsFile, DefaultRule, Given };
    struct Entry {
        QString path;
        Source source = Source::None;
    };

    static constexpr int MaxPort = 255;

    explicit PortMap(DeviceLister lister = hostDevices);

    // The serial devices the host reports (QSerialPortInfo), as device paths.
    static QStringList hostDevices();
    // The default rule's order for a device list; COMn is element n - 1.
    static QStringList defaultOrder(QStringList devices);
    // comm.ports content -> port number to path; bad lines are left out, a later
    // line for the same port wins.
    static QMap<int, QString> parsePortsFile(const QByteArray& content);
    static QString portsFileName() { return QStringLiteral("comm.ports"); }
    // Where an entry came from, for the serial diagnostics ("comm.ports", "default rule").
    static const char* sourceName(Source source);

    // Reads comm.ports; a missing or unreadable file leaves no file entries and
    // gives false (having no file is the normal case).
    bool loadPortsFile(const QString& path);
    void setFileEntries(const QMap<int, QString>& entries) { fileEntries_ = entries; }
    QMap<int, QString> fileEntries() const { return fileEntries_; }

    // For this run only, e.g. a simulated sensor on a pseudo-terminal.
    void setOverride(int port, const QString& path);
    void clearOverride(int port) { overrides_.remove(port); }

    Entry lookup(int port) const;
    // "COM3" -> 3 (1..MaxPort); anything else (a device path, a URL) gives no value.
    static std::optional<int> portNumber(const QString& name);
    // What a line's target reaches: a port name through the map (nothing without one), a
    // device path or a URL itself (Source::Given).
    static Entry resolve(const PortMap* map, const QString& target);
    // Empty when nothing maps the number.
    QString devicePath(int port) const { return lookup(port).path; }
    // "COM3 → /dev/ttyUSB0", "COM3 → /dev/pts/4 (comm.ports)", "COM9 → no device".
    QString describe(int port) const;
    using Words = PortWords;
    // describe() for COM1..COMcount, asking the host for its devices only once.
    QStringList describeAll(int count, const Words& words = {}) const;
    // Every number that reaches a device, by number, asking the host for its devices only once.
    QMap<int, Entry> mapped() const;

private:
    Entry lookup(int port, const QStringList& ordered) const;
    static QString describe(int port, const Entry& entry, const Words& words = {});

    DeviceLister lister_;
    QMap<int, QString> fileEntries_;
    QMap<int, QString> overrides_;
};
