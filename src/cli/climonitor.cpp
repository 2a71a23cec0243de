/*
 * Turns the transactions a bus monitor hears into rows, and the device statistics gathered from
 * them into a closing summary. Each finished transaction is counted and then written as CSV, JSON
 * or text. The time limit, a signal or a lost port leads to end(), which stops the monitor, writes
 * the summary and emits finished(). monitorCommand() turns that signal into the exit status and
 * closes the port. Fields are matched to column names by position, so columns() and the rows must
 * change together.
 */
#include "climonitor.h"

#include "clioutput.h"
#include "csvtext.h"
#include "heardtext.h"
#include "lineframing.h"
#include "linetiming.h"
#include "rtushape.h"
#include "transport.h"
#include "terminationsignals.h"
#include "transactionrecord.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

CliMonitor::CliMonitor(const CliOptions& options, Transport* port, const QString& portName,
                       const QString& settings, QObject* parent)
    : QObject(parent), options_(options), portName_(portName),
      settingsLabel_(settingsLabel(settings)), monitor_(port) {
    monitor_.setReplyTimeoutMs(options.timeoutMs);
    // If the settings give no timing, the monitor keeps the one it has.
    if (const auto timing = lineTiming(settings)) monitor_.setTiming(*timing);
    for (int a : options.sensors)
        sensors_.insert(a);
    duration_.setSingleShot(true);
    connect(&duration_, &QTimer::timeout, this, [this] { end(cliexit::Ok); });
    connect(&monitor_.feed(), &TransactionFeed::finished, this, &CliMonitor::onTransaction);
}

QStringList CliMonitor::columns() {
    return recordColumns() << QStringLiteral("request") << QStringLiteral("values");
}

// A port that is not open ends the run through finished() alone, with no heading and no summary.
void CliMonitor::start() {
    if (!monitor_.start()) {
        QTextStream(stderr) << "ppmscope-cli: " << portName_ << " is not open\n";
        emit finished(cliexit::PortFailed);
        return;
    }
    // Zero point for the elapsed time in each row, taken once the monitor has started.
    startMonoUs_ = WireTime::now().monoUs;
    QTextStream(stderr) << "ppmscope-cli: listening to " << portName_ << " (" << settingsLabel_
                        << "); nothing is sent\n";
    if (options_.format == OutputFormat::Csv) write(csvLine(columns()));
    // Seconds to milliseconds: 2.5 gives 2500. With 0 the timer is never started and the run lasts
    // until it is interrupted.
    if (options_.durationSec > 0) duration_.start(int(options_.durationSec * 1000));
}

void CliMonitor::onTransaction(const Transaction& t) {
    if (ended_) return;
    stats_.add(t);
    const QStringList names = columns();
    QStringList fields = recordFields(t, portName_, startMonoUs_);
    const bool broadcast = rtu::isBroadcast(t.request);
    // Nobody answers a broadcast, so the verdict on its missing reply is replaced in the row. The
    // statistics have already been given the transaction as judged.
    if (broadcast) fields[names.indexOf(QStringLiteral("verdict"))] = QStringLiteral("broadcast");
    // The first byte of a request is the device address. The cast matters where char is signed:
    // 0xFE must be looked up as 254, not -2. An empty request belongs to no sensor.
    const bool sensor = !t.request.isEmpty() && sensors_.contains(uint8_t(t.request.at(0)));
    // Added in the order columns() adds its two names, request and then values.
    fields << requestText(t.request, HeardLanguage::Keys)
           << valuesText(t, sensor, HeardLanguage::Keys);
    switch (options_.format) {
    case OutputFormat::Csv:
        write(csvLine(fields));
        return;
    case OutputFormat::Json: {
        static const QStringList numeric{QStringLiteral("elapsed_s"), QStringLiteral("address"),
                                         QStringLiteral("function"),  QStringLiteral("start"),
                                         QStringLiteral("co2_ppm"),   QStringLiteral("reply_ms")};
        QList<bool> flags;
        // One flag per column, in column order, so that a column added to the record stays
        // aligned.
        for (const QString& n : names)
            flags << numeric.contains(n);
        write(jsonLine(names, fields, flags, {QStringLiteral("registers")}));
        return;
    }
    case OutputFormat::Text:
    case OutputFormat::Gateway:
        break;
    }
    static const QStringList shown{QStringLiteral("time"),     QStringLiteral("address"),
                                   QStringLiteral("request"),  QStringLiteral("verdict"),
                                   QStringLiteral("reply_ms"), QStringLiteral("values")};
    QStringList parts;
    for (const QString& name : shown) {
        const QString value = fields.value(names.indexOf(name));
        // Empty fields are left out of the text line, so its parts are found by their name= label,
        // not by position; request and values stand without one.
        if (value.isEmpty()) continue;
        parts << (name == QLatin1String("request") || name == QLatin1String("values")
                      ? value
                      : name + QLatin1Char('=') + value);
    }
    write(parts.join(QLatin1Char(' ')).toUtf8() + '\n');
}

void CliMonitor::end(int status) {
    if (ended_) return;
    // Must come before ended_ is set: stop() may still deliver a last transaction, and
    // onTransaction() drops whatever arrives once ended_ is true, from the rows and from the
    // counts.
    monitor_.stop(); // a request still waiting is judged with what came, and printed
    ended_ = true;
    duration_.stop();
    QList<QStringList> rows;
    // JSON rows carry their names themselves, so a heading there would come out as a device.
    if (options_.format != OutputFormat::Json) rows << deviceColumns(); // the table's heading
    for (uint8_t address : stats_.addresses()) {
        const DeviceStats::Device& d = *stats_.device(address);
        rows << deviceFields(address, d, d.lastSeen.isValid() ? isoTime(d.lastSeen) : QString());
    }
    const QString noise = QStringLiteral("noise_bytes=%1 frames=%2\n")
                              .arg(monitor_.noiseBytes())
                              .arg(monitor_.framesHeard());
    switch (options_.format) {
    case OutputFormat::Json: {
        QStringList names = deviceColumns();
        names.prepend(QStringLiteral("summary"));
        QList<bool> numeric;
        // The summary column is flagged with the numbers because its value is the bare word true;
        // only last_seen is text.
        for (const QString& n : names)
            numeric << (n != QLatin1String("last_seen"));
        for (QStringList row : rows) {
            row.prepend(QStringLiteral("true"));
            write(jsonLine(names, row, numeric, {}));
        }
        // The totals for the whole bus go out as one more summary object, after those of the
        // devices.
        write(jsonLine(
            {QStringLiteral("summary"), QStringLiteral("noise_bytes"), QStringLiteral("frames")},
            {QStringLiteral("true"), QString::number(monitor_.noiseBytes()),
             QString::number(monitor_.framesHeard())},
            {true, true, true}, {}));
        break;
    }
    case OutputFormat::Csv: {
        // Standard output stays one table: the summary goes to standard error.
        QTextStream err(stderr);
        err << QString::fromUtf8(tableText(OutputFormat::Text, deviceColumns(), rows)) << noise;
        break;
    }
    case OutputFormat::Text:
    case OutputFormat::Gateway:
        write("\n" + tableText(OutputFormat::Text, deviceColumns(), rows) + noise.toUtf8());
        break;
    }
    // Comes last, as the receiver leaves the event loop on it and the summary must be out by then.
    emit finished(status);
}

void CliMonitor::write(const QByteArray& bytes) {
    printOut(bytes);
}

int monitorCommand(const CliOptions& o, Transport* serial, const QString& portName,
                   TerminationSignals* termination) {
    // No Line: nothing here can send. The bus is only listened to.
    CliMonitor monitor(o, serial, portName, serial->settings());
    int status = cliexit::Ok;
    QObject::connect(&monitor, &CliMonitor::finished, QCoreApplication::instance(), [&](int s) {
        status = s;
        QCoreApplication::exit(s);
    });
    QObject::connect(termination, &TerminationSignals::caught, &monitor,
                     [&] { monitor.interrupt(); });
    // A port that closes during the run ends it like a signal does, so what was heard until then
    // is still summarised.
    QObject::connect(serial, &Transport::openChanged, &monitor, [&](bool open) {
        if (open) return;
        cliError(cliexit::Ok, QStringLiteral("%1 went away").arg(portName));
        monitor.interrupt();
    });
    // Queued so that a failing start() emits finished() inside exec(), where exit() takes effect.
    QMetaObject::invokeMethod(&monitor, &CliMonitor::start, Qt::QueuedConnection);
    QCoreApplication::exec();
    // Disconnected before the port is closed here; otherwise this closing would itself be reported
    // as the port having gone away.
    QObject::disconnect(serial, nullptr, &monitor, nullptr);
    serial->setPortOpen(false);
    return status;
}
