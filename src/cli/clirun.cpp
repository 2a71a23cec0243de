#include "clirun.h"

#include "busscan.h"
#include "csvtext.h"
#include "hex.h"
#include "judge.h"
#include "line.h"
#include "lostline.h"
#include "parametervalue.h"
#include "protocol.h"
#include "scanfindingscsv.h"

#include <QAbstractEventDispatcher>
#include <QTextStream>
#include <cstdio>
#include <utility>

namespace {

QString exceptionName(uint8_t code) {
    const QString key = modbus::exceptionKey(code);
    return key.isEmpty() ? QStringLiteral("no standard meaning") : key;
}

// Two whole answers to one request from one address: the address is named, and what to do
// about it.
QString sharedAddressText(int address) {
    return QStringLiteral("a second answer to the same request came from address %1: two sensors "
                          "may share address %1; connect them one at a time and give each its "
                          "own address")
        .arg(address);
}

// Two answers to an address read that name different addresses: more than one sensor is on
// the line, at addresses of their own, and all of them answered the common address.
QString severalSensorsText(int first, int second) {
    return QStringLiteral("more than one sensor answered; use scan to list them (the address "
                          "read was answered with address %1 and with address %2)")
        .arg(first)
        .arg(second);
}

// The address an answer names: an address read is asked and answered at the common address,
// with the sensor's own address in its register.
int answeringAddress(const Reading& r) {
    if (r.function == modbus::FnAddressRead && !r.registers.isEmpty()) return r.registers.first();
    return r.address;
}

} // namespace

CliRun::CliRun(const CliOptions& options, Line* line, const QString& portName, QObject* parent)
    : QObject(parent), o_(options), line_(line), portName_(portName),
      writer_(options.format, portName, WireTime::now().monoUs) {
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);
    connect(&pause_, &QTimer::timeout, this, &CliRun::readNext);
    interruptGrace_.setSingleShot(true);
    connect(&interruptGrace_, &QTimer::timeout, this, &CliRun::endNow);
    // A row is written before the process next waits for anything, so a reading printed is
    // never lost when the process is killed afterwards; but after the next request is on the
    // wire, so the sensor answers it while the row is formatted and written.
    if (auto* loop = QAbstractEventDispatcher::instance())
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, &CliRun::printRows);
    connect(line_, &Line::completed, this,
            [this](quint64 ticket, const Transaction& t, int) { onCompleted(ticket, t); });
    connect(line_, &Line::extraAnswer, this, &CliRun::onExtra);
    connect(&line_->feed(), &TransactionFeed::finished, this, [this](const Transaction& t) {
        if (t.late && t.origin == Origin::Cli) onLate(t);
    });
}

void CliRun::setBusScan(BusScan* scan) {
    scan_ = scan;
    if (!scan_) return;
    connect(scan_, &BusScan::found, this, &CliRun::printFinding);
    connect(scan_, &BusScan::finished, this, &CliRun::scanFinished);
}

QByteArray CliRun::readRequest(int address, int function, int start, int count) const {
    return requestFrame(uint8_t(address), uint8_t(function), uint16_t(start), uint16_t(count));
}

QByteArray CliRun::writeRequest(int address, int reg, int value) const {
    return requestFrame(uint8_t(address), modbus::FnWriteSingle, uint16_t(reg), uint16_t(value));
}

void CliRun::start() {
    // Scan and identify print findings, not transactions: their CSV header is their own.
    if (o_.command != CliCommand::Scan && o_.command != CliCommand::Identify)
        print(writer_.header());
    switch (o_.command) {
    case CliCommand::Read:
        readNext();
        break;
    case CliCommand::ParamGet:
        paramGet();
        break;
    case CliCommand::ParamSet:
        paramSet();
        break;
    case CliCommand::AddressGet:
        addressGet();
        break;
    case CliCommand::AddressSet:
        addressSet();
        break;
    case CliCommand::Scan:
        scanBus(false);
        break;
    case CliCommand::Identify:
        scanBus(true);
        break;
    case CliCommand::Ports:   // needs no line; main() answers it
    case CliCommand::Monitor: // sends nothing: main() listens without a Line
        done(cliexit::Ok);
        break;
    }
}

void CliRun::send(const QByteArray& request, Step then) {
    LineRequest r;
    r.bytes = request;
    r.origin = Origin::Cli;
    r.retries = o_.retries;
    // A request the user asks once is listened for a second answer (two sensors at one
    // address); a repeated read is polling and keeps the short inter-frame gap.
    const bool once = o_.command != CliCommand::Read || o_.repeat == 1;
    if (once) r.secondAnswerMs = Line::SecondAnswerMinMs;
    steps_.insert(line_->submit(r), std::move(then));
}

void CliRun::onExtra(quint64 ticket, const Transaction& t) {
    // The run's own requests are the command line's; a scan's extra answers are the scan's.
    if (t.origin != Origin::Cli) return;
    if (o_.format != OutputFormat::Text || o_.command == CliCommand::Read) printRecord(t);
    const int second = answeringAddress(t.reading);
    if (t.reading.function == modbus::FnAddressRead && ticket == answeredTicket_ &&
        answeredAddress_ > 0 && t.reading.ok() && second != answeredAddress_)
        tell(severalSensorsText(answeredAddress_, second));
    else
        tell(sharedAddressText(second));
    if (finalStatus_ == cliexit::Ok) finalStatus_ = cliexit::BadReply;
    if (worstStatus_ == cliexit::Ok) worstStatus_ = cliexit::BadReply;
}

void CliRun::onLate(const Transaction& t) {
    if (o_.format != OutputFormat::Text || o_.command == CliCommand::Read) printRecord(t);
    if (lateTold_) return;
    lateTold_ = true;
    const qint64 us = t.reading.replyMicros();
    tell(QStringLiteral("a reply came after %1 ms, past the timeout: raise --timeout")
             .arg(double(us) / 1000.0, 0, 'f', 0));
}

void CliRun::onCompleted(quint64 ticket, const Transaction& t) {
    if (t.origin == Origin::Cli) {
        // What a second answer to this request is told apart from.
        answeredTicket_ = ticket;
        answeredAddress_ = t.reading.ok() ? answeringAddress(t.reading) : 0;
    }
    const auto it = steps_.find(ticket);
    if (it == steps_.end() || ended_) return;
    const Step step = std::move(it.value());
    steps_.erase(it);
    step(t);
}

void CliRun::print(const QByteArray& bytes) {
    printRows();
    write(bytes);
}

void CliRun::write(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout); // a script reading a pipe sees each reading as it comes
}

void CliRun::printRecord(const Transaction& t) {
    unprinted_.append(t);
}

void CliRun::printRows() {
    if (unprinted_.isEmpty()) return;
    QByteArray rows;
    for (const Transaction& t : std::as_const(unprinted_))
        rows += writer_.record(t);
    unprinted_.clear();
    write(rows);
}

void CliRun::tell(const QString& text) {
    printRows(); // what was read comes first
    QTextStream(stderr) << "ppmscope-cli: " << text << '\n';
}

void CliRun::fail(int status, const QString& message) {
    tell(message);
    done(status);
}

void CliRun::done(int status) {
    if (ended_) return;
    ended_ = true;
    pause_.stop();
    if (keeper_) keeper_->stop();
    // The line settles first: a second or a late answer to the last request still counts.
    if (status != cliexit::Ok) finalStatus_ = status;
    if (!line_->busy()) {
        finish();
        return;
    }
    connect(line_, &Line::idle, this, &CliRun::finish, Qt::SingleShotConnection);
}

void CliRun::endNow() {
    // A step still under way (a scan's last try) did not get to end itself: it is left, and
    // the run was interrupted all the same.
    if (!ended_) {
        tell(QStringLiteral("interrupted"));
        ended_ = true;
        finalStatus_ = cliexit::Interrupted;
    }
    finish();
}

void CliRun::finish() {
    if (std::exchange(finished_, true)) return;
    interruptGrace_.stop();
    printRows();
    emit finished(finalStatus_);
}

int CliRun::statusOf(const Transaction& t) const {
    switch (t.reading.verdict) {
    case Verdict::Ok:
        return cliexit::Ok;
    case Verdict::Exception:
        return cliexit::Exception;
    case Verdict::NoReply:
        return cliexit::NoReply;
    default:
        return cliexit::BadReply;
    }
}

QString CliRun::problem(const Transaction& t) const {
    const Reading& r = t.reading;
    const int asked = t.request.isEmpty() ? 0 : uint8_t(t.request.at(0));
    const int askedFunction = t.request.size() > 1 ? uint8_t(t.request.at(1)) : 0;
    switch (r.verdict) {
    case Verdict::Ok:
        return QString();
    case Verdict::NoReply:
        return QStringLiteral("no reply from address %1 on %2 within %3 ms: check the wiring "
                              "and power, --address, --baud, or raise --timeout")
            .arg(asked)
            .arg(portName_)
            .arg(o_.timeoutMs);
    case Verdict::Exception:
        // 0x0A and 0x0B come from a Modbus TCP gateway in front of the line, not the sensor.
        if (r.exceptionCode == 0x0A || r.exceptionCode == 0x0B)
            return QStringLiteral("the gateway on %1 answered exception %2 (%3): check the "
                                  "gateway's serial line and the unit id (--address %4)")
                .arg(portName_)
                .arg(r.exceptionCode)
                .arg(exceptionName(r.exceptionCode))
                .arg(asked);
        return QStringLiteral("the sensor refused the request with exception %1 (%2): check "
                              "the function, registers and value asked for")
            .arg(r.exceptionCode)
            .arg(exceptionName(r.exceptionCode));
    case Verdict::WrongAddress:
        return QStringLiteral("the reply came from address %1, not %2: give the sensor's "
                              "address with --address (address get reads it)")
            .arg(r.address)
            .arg(asked);
    case Verdict::BadCrc:
        return QStringLiteral("bad reply on %1 (bad_crc): the bytes do not check out; noise, a "
                              "wrong baud rate or a missing termination garbles them; "
                              "--verbose shows the bytes")
            .arg(portName_);
    case Verdict::WrongEcho:
        return QStringLiteral("bad reply on %1 (wrong_echo): the sensor echoed a different "
                              "write; it did not take the value as sent, or another device "
                              "answered; read the value back before trusting it")
            .arg(portName_);
    case Verdict::Incomplete:
        return QStringLiteral("bad reply on %1 (incomplete): fewer bytes came than a whole "
                              "frame; the sensor stopped halfway or the rest came after %2 ms: "
                              "check the wiring and noise, or raise --timeout")
            .arg(portName_)
            .arg(o_.timeoutMs);
    case Verdict::WrongLength:
        return QStringLiteral("bad reply on %1 (wrong_length): the reply carries another number "
                              "of bytes than asked for; the sensor does not have those "
                              "registers as asked (--start, --count), or another device "
                              "answered")
            .arg(portName_);
    case Verdict::WrongFunction:
        return QStringLiteral("bad reply on %1 (wrong_function): the reply has function %2, "
                              "not %3; another device answered, or the sensor does not know "
                              "the function (--function)")
            .arg(portName_)
            .arg(r.function)
            .arg(askedFunction);
    }
    return QStringLiteral("bad reply on %1 (%2): --verbose shows the bytes")
        .arg(portName_, verdictKey(r.verdict));
}

// --- read -------------------------------------------------------------------------------

void CliRun::readNext() {
    send(readRequest(o_.address, o_.function, o_.start, o_.count), [this](const Transaction& t) {
        if (keeper_ && !keeper_->lineOpen()) {
            // The line went away: one report and no rows until it is back (lostline.h).
            if (o_.repeat == 1) return fail(cliexit::PortFailed, keeper_->lostText());
            keeper_->whenBack([this] { readNext(); });
            return;
        }
        printRecord(t);
        ++readsDone_;
        ++verdictCounts_[verdictKey(t.reading.verdict)];
        if (t.reading.replyMicros() >= 0) replyTimes_.add(t.reading.replyMicros());
        const int status = statusOf(t);
        if (status != cliexit::Ok) {
            worstStatus_ = status;
            if (o_.repeat == 1) {
                fail(status, problem(t));
                return;
            }
            tell(problem(t));
        }
        if (o_.repeat != 0 && readsDone_ >= o_.repeat) {
            summarize();
            done(worstStatus_);
            return;
        }
        // No pause asked: the next request is queued now and goes out as soon as the line
        // has settled after this one, without a turn of the event loop of its own.
        if (o_.intervalMs <= 0)
            readNext();
        else
            pause_.start(o_.intervalMs);
    });
}

void CliRun::summarize() {
    if (o_.repeat == 1) return;
    QStringList counts;
    for (auto it = verdictCounts_.cbegin(); it != verdictCounts_.cend(); ++it)
        counts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    QString line = QStringLiteral("%1 readings").arg(readsDone_);
    if (!counts.isEmpty()) line += QStringLiteral(": ") + counts.join(QStringLiteral(", "));
    if (replyTimes_.count() > 0)
        line += QStringLiteral("; reply time p50 %1 ms, p95 %2 ms")
                    .arg(replyTimes_.quantile(0.50) / 1000.0, 0, 'f', 3)
                    .arg(replyTimes_.quantile(0.95) / 1000.0, 0, 'f', 3);
    tell(line);
}

void CliRun::interrupt() {
    if (finished_) return;
    if (interruptGrace_.isActive()) {
        endNow(); // asked twice
        return;
    }
    interruptGrace_.start(InterruptGraceMs);
    if (ended_) return;
    if (scan_ && scan_->running()) {
        // What was found so far is printed already; the try on the line ends first.
        scan_->cancel();
        return;
    }
    if (o_.command == CliCommand::Read && o_.repeat != 1) {
        summarize();
        done(worstStatus_);
        return;
    }
    fail(130, QStringLiteral("interrupted"));
}

// --- param ------------------------------------------------------------------------------

void CliRun::paramGet() {
    send(readRequest(o_.address, modbus::FnReadHolding, modbus::RegParamRead + o_.index, 1),
         [this](const Transaction& t) {
             if (o_.format != OutputFormat::Text) printRecord(t);
             if (!t.reading.ok()) return fail(statusOf(t), problem(t));
             if (o_.format == OutputFormat::Text)
                 print(parameterText(o_.index, t.reading.registers.first()).toUtf8() + '\n');
             done(cliexit::Ok);
         });
}

void CliRun::paramSet() {
    const int value = o_.writeValue; // checked against the row's range, or --raw
    if (o_.raw)
        tell(QStringLiteral("writing the register value %1 as given (--raw): no range check")
                 .arg(value));
    send(writeRequest(o_.address, modbus::RegScale + o_.index, value), [this, value](
                                                                           const Transaction& t) {
        if (o_.format != OutputFormat::Text) printRecord(t);
        if (!t.reading.ok()) return fail(statusOf(t), problem(t));
        send(readRequest(o_.address, modbus::FnReadHolding, modbus::RegParamRead + o_.index, 1),
             [this, value](const Transaction& back) {
                 if (o_.format != OutputFormat::Text) printRecord(back);
                 if (!back.reading.ok()) return fail(statusOf(back), problem(back));
                 const uint16_t read = back.reading.registers.first();
                 if (read != value)
                     return fail(cliexit::BadReply,
                                 QStringLiteral("wrote %1 but read back %2: the sensor did not "
                                                "keep the value; try again, or check its range")
                                     .arg(value)
                                     .arg(read));
                 if (o_.format == OutputFormat::Text)
                     print(parameterText(o_.index, read).toUtf8() + '\n');
                 done(cliexit::Ok);
             });
    });
}

// --- address ----------------------------------------------------------------------------

void CliRun::addressGet() {
    send(requestFrame(modbus::AnyDeviceAddress, modbus::FnAddressRead, modbus::RegAddressRead, 1),
         [this](const Transaction& t) {
             if (o_.format != OutputFormat::Text) printRecord(t);
             if (!t.reading.ok()) return fail(statusOf(t), problem(t));
             if (o_.format == OutputFormat::Text)
                 print(QByteArray::number(t.reading.registers.first()) + '\n');
             done(cliexit::Ok);
         });
}

void CliRun::addressSet() {
    const int from = o_.address;
    const int to = o_.newAddress;
    // Anything at all that answers at an address (an exception, a garbled frame) is a device
    // there: only silence makes it free.
    const QByteArray probeTo = readRequest(to, modbus::FnReadHolding, modbus::RegCo2, 1);
    const QByteArray probeFrom = readRequest(from, modbus::FnReadHolding, modbus::RegCo2, 1);
    send(probeTo, [=](const Transaction& before) {
        if (o_.format != OutputFormat::Text) printRecord(before);
        if (before.reading.verdict != Verdict::NoReply)
            return fail(cliexit::Usage,
                        QStringLiteral("address %1 is taken: something answers there; choose "
                                       "another address")
                            .arg(to));
        send(writeRequest(from, modbus::RegAddress, to), [=](const Transaction& change) {
            if (o_.format != OutputFormat::Text) printRecord(change);
            if (!change.reading.ok()) return fail(statusOf(change), problem(change));
            if (change.reading.registers.first() != to)
                return fail(cliexit::BadReply,
                            QStringLiteral("the sensor reports address %1, not %2: read it "
                                           "with address get")
                                .arg(change.reading.registers.first())
                                .arg(to));
            send(probeTo, [=](const Transaction& after) {
                if (o_.format != OutputFormat::Text) printRecord(after);
                if (!after.reading.ok())
                    return fail(statusOf(after),
                                QStringLiteral("the sensor does not answer at its new address "
                                               "%1 (%2): read its address with address get")
                                    .arg(to)
                                    .arg(verdictKey(after.reading.verdict)));
                send(probeFrom, [=](const Transaction& old) {
                    if (o_.format != OutputFormat::Text) printRecord(old);
                    if (old.reading.verdict != Verdict::NoReply)
                        return fail(cliexit::BadReply,
                                    QStringLiteral("something still answers at the old address "
                                                   "%1: two devices may share the line; check "
                                                   "with one sensor connected")
                                        .arg(from));
                    if (o_.format == OutputFormat::Text) print(QByteArray::number(to) + '\n');
                    done(cliexit::Ok);
                });
            });
        });
    });
}

// --- scan, identify ---------------------------------------------------------------------

namespace {

const QStringList& scanColumns() {
    static const QStringList names{
        QStringLiteral("address"), QStringLiteral("baud"),     QStringLiteral("co2_ppm"),
        QStringLiteral("verdict"), QStringLiteral("reply_ms"), QStringLiteral("doubtful"),
        QStringLiteral("request"), QStringLiteral("reply"),    QStringLiteral("framing")};
    return names;
}

} // namespace

void CliRun::scanBus(bool identify) {
    if (!scan_) return fail(cliexit::Usage, QStringLiteral("no scanner on this line"));
    identifying_ = identify;
    if (o_.format == OutputFormat::Csv) print(csvLine(scanColumns()));
    const int timeout = o_.timeoutGiven ? o_.timeoutMs : 0;
    if (identify) {
        scan_->startIdentify(o_.bauds, timeout);
        return;
    }
    ScanPlan plan;
    plan.fromAddress = o_.fromAddress;
    plan.toAddress = o_.toAddress;
    plan.bauds = o_.bauds;
    plan.framings = o_.framings;
    plan.timeoutMs = timeout;
    plan.retries = o_.retries;
    scan_->start(plan);
}

void CliRun::printFinding(const ScanFinding& f) {
    const QStringList values{f.address > 0 ? QString::number(f.address) : QString(),
                             // A raw network line has no rate of ours: none is printed.
                             f.baud == BusScan::NoRate ? QString() : QString::number(f.baud),
                             f.co2 ? QString::number(*f.co2) : QString(), scanFindingVerdictKey(f),
                             f.replyMs > 0 ? QString::number(f.replyMs, 'f', 3) : QString(),
                             f.doubtful ? QStringLiteral("true") : QStringLiteral("false"),
                             hexText(f.request), hexText(f.reply),
                             f.baud == BusScan::NoRate ? QString() : f.framing.key()};
    switch (o_.format) {
    case OutputFormat::Csv:
        print(csvLine(values));
        return;
    case OutputFormat::Json:
        print(jsonLine(scanColumns(), values,
                       {true, true, true, false, true, true, false, false, false}));
        return;
    case OutputFormat::Gateway:
        return; // the whole block once the scan has ended
    case OutputFormat::Text:
        break;
    }
    // The answer at a glance; the bytes of a doubtful one, as they help to tell why.
    QStringList parts;
    for (int i = 0; i < 5; ++i)
        if (!values.at(i).isEmpty()) parts << scanColumns().at(i) + QLatin1Char('=') + values.at(i);
    if (o_.framings.size() > 1) parts << QStringLiteral("framing=") + values.at(8);
    if (f.doubtful) parts << QStringLiteral("doubtful reply=\"%1\"").arg(values.at(7));
    if (f.late) parts << QStringLiteral("(answered after the timeout: raise --timeout)");
    if (f.secondAnswer) parts << QStringLiteral("(a second answer: two sensors at this address?)");
    print(parts.join(QLatin1Char(' ')).toUtf8() + '\n');
}

void CliRun::scanFinished(bool cancelled) {
    const QList<ScanFinding> findings = scan_->findings();
    int clean = 0;
    int late = 0;
    double slowestMs = 0;
    int status = cliexit::Ok;
    for (const ScanFinding& f : findings) {
        if (!f.doubtful) {
            ++clean;
        } else if (f.late) {
            // It came, but not in time: the status of a reply that did not come in time.
            ++late;
            slowestMs = qMax(slowestMs, f.replyMs);
            if (status == cliexit::Ok) status = cliexit::NoReply;
        } else if (status == cliexit::Ok) {
            status = f.verdict == Verdict::Exception ? cliexit::Exception : cliexit::BadReply;
        }
    }
    printRows();
    QTextStream err(stderr);
    if (scan_->baudsToTry(o_.bauds) == QList<qint32>{BusScan::NoRate})
        err << "ppmscope-cli: " << portName_
            << (portName_.startsWith(QLatin1String("modbus-tcp://"), Qt::CaseInsensitive)
                    ? " is a Modbus TCP gateway: it sets the rate, so each address was asked once\n"
                    : " is a raw network line: its server sets the rate, so each address was "
                      "asked once\n");
    if (!scan_->skippedBauds().isEmpty()) {
        QStringList rates;
        for (qint32 baud : scan_->skippedBauds())
            rates << QString::number(baud);
        err << "ppmscope-cli: " << portName_ << " refuses " << rates.join(QStringLiteral(", "))
            << " baud: not tried\n";
    }
    for (const ScanFinding& f : findings)
        if (f.secondAnswer) err << "ppmscope-cli: " << sharedAddressText(f.address) << '\n';
    if (cancelled) return fail(130, QStringLiteral("interrupted"));
    const int doubtful = int(findings.size()) - clean - late;
    if (o_.format == OutputFormat::Gateway && clean > 0)
        print(gatewayLineBlock(portName_, findings, setup_));
    if (findings.isEmpty())
        return fail(cliexit::NoReply,
                    identifying_
                        ? QStringLiteral("no sensor answered the address read on %1 at any rate "
                                         "tried: check the wiring and power, that it is alone "
                                         "on the line, or --bauds and --timeout")
                              .arg(portName_)
                        : QStringLiteral("no sensor answered on %1 at any address and rate "
                                         "tried: check the wiring and power, --from, --to, "
                                         "--bauds, or raise --timeout")
                              .arg(portName_));
    err << "ppmscope-cli: " << clean << (clean == 1 ? " answer" : " answers");
    if (late > 0)
        err << ", " << late << " after the timeout (the slowest in "
            << QString::number(slowestMs, 'f', 1) << " ms): raise --timeout above that";
    if (doubtful > 0)
        err << ", " << doubtful << " not clean (two sensors at one address, a wrong rate or "
            << "noise): check those with one sensor connected";
    err << '\n';
    done(status);
}
