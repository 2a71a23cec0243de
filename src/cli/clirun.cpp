#include "clirun.h"

#include "judge.h"
#include "line.h"
#include "protocol.h"

#include <QAbstractEventDispatcher>
#include <QTextStream>
#include <utility>

namespace {

// A code without a key still reaches the user as a number, since problem() puts the code in front
// of this text.
QString exceptionName(uint8_t code) {
    const QString key = modbus::exceptionKey(code);
    return key.isEmpty() ? QStringLiteral("no standard meaning") : key;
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
    // The reading's own address would be the common one here, so a sensor at 7 is named by
    // register value 7. Without registers there is only the frame's address to fall back on.
    if (r.function == modbus::FnAddressRead && !r.registers.isEmpty()) return r.registers.first();
    return r.address;
}

} // namespace

CliRun::CliRun(const CliOptions& options, Line* line, const QString& portName, QObject* parent)
    : QObject(parent), o_(options), line_(line), portName_(portName),
      writer_(options.format, portName, WireTime::now().monoUs) {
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

// The casts keep the low 8 or 16 bits, so 256 as an address would go out as 0. Ranges have to be
// checked before the values get here.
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
    begin();
}

// The step runs at most once, with the transaction that completes this request. Steps are not run
// once the run has ended, so whatever must happen at the end belongs in finish().
void CliRun::send(const QByteArray& request, Step then) {
    LineRequest r;
    r.bytes = request;
    r.origin = Origin::Cli;
    r.retries = o_.retries;
    // A request the user asks once is listened for a second answer (two sensors at one
    // address); a repeated read is polling and keeps the short inter-frame gap.
    const bool once = o_.command != CliCommand::Read || o_.repeat == 1;
    if (once) r.secondAnswerMs = Line::SecondAnswerMinMs;
    // The ticket is known only when submit() returns, so this relies on completed arriving later:
    // a completion signalled from inside submit() would find no step.
    steps_.insert(line_->submit(r), std::move(then));
}

void CliRun::onExtra(quint64 ticket, const Transaction& t) {
    // The run's own requests are the command line's; a scan's extra answers are the scan's.
    if (t.origin != Origin::Cli) return;
    // In text format the param and address commands print just a value on standard output, which a
    // script can take as it is. Their transactions become rows only in the other formats; a read
    // prints them in all formats.
    if (o_.format != OutputFormat::Text || o_.command == CliCommand::Read) printRecord(t);
    const int second = answeringAddress(t.reading);
    // Two addresses prove two sensors only if both answers belong to the same address read and
    // both are whole. First 3 and then 7 gives the "more than one sensor" text; 3 and 3 gives the
    // shared address text. An answeredAddress_ of 0 means the first answer was not usable.
    if (t.reading.function == modbus::FnAddressRead && ticket == answeredTicket_ &&
        answeredAddress_ > 0 && t.reading.ok() && second != answeredAddress_)
        tell(severalSensorsText(answeredAddress_, second));
    else
        tell(sharedAddressText(second));
    // A second answer puts the first in doubt, so success becomes a bad reply, while an earlier
    // failure keeps its more telling status. Both fields are needed: finalStatus_ counts if done()
    // was already called, and worstStatus_ is what a repeated read passes to done() later.
    if (finalStatus_ == cliexit::Ok) finalStatus_ = cliexit::BadReply;
    if (worstStatus_ == cliexit::Ok) worstStatus_ = cliexit::BadReply;
}

void CliRun::onLate(const Transaction& t) {
    if (o_.format != OutputFormat::Text || o_.command == CliCommand::Read) printRecord(t);
    // The advice is given once per run, but the rows above are printed for later ones too. The
    // exit status is left alone here.
    if (lateTold_) return;
    lateTold_ = true;
    const qint64 us = t.reading.replyMicros();
    // Rounded to whole milliseconds: 1234567 µs is shown as 1235 ms.
    tell(QStringLiteral("a reply came after %1 ms, past the timeout: raise --timeout")
             .arg(double(us) / 1000.0, 0, 'f', 0));
}

void CliRun::onCompleted(quint64 ticket, const Transaction& t) {
    if (t.origin == Origin::Cli) {
        // What a second answer to this request is told apart from.
        answeredTicket_ = ticket;
        // Set before the check for ended_ below, because the second answer to the run's last
        // request can come after done() and is still compared with this one.
        answeredAddress_ = t.reading.ok() ? answeringAddress(t.reading) : 0;
    }
    const auto it = steps_.find(ticket);
    // A ticket without a step belongs to someone else's request on the line, such as a scan's.
    // After the end a stored step is left alone, so an interrupted chain sends nothing more.
    if (it == steps_.end() || ended_) return;
    // The step is moved out and erased before it runs: it may call send(), which inserts into
    // steps_ and could invalidate the iterator or move the closure while it is running.
    const Step step = std::move(it.value());
    steps_.erase(it);
    step(t);
}

// Waiting rows go out first, so standard output keeps the order in which things happened.
void CliRun::print(const QByteArray& bytes) {
    printRows();
    write(bytes);
}

void CliRun::write(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    printOut(bytes); // a script reading a pipe sees each reading as it comes
}

// Only queues the transaction; formatting and writing are left to printRows(), so the step can
// send the next request first.
void CliRun::printRecord(const Transaction& t) {
    unprinted_.append(t);
}

// Runs before each wait of the event loop, so the empty case is the common one and has to be
// cheap. Several waiting rows are joined and written with one flush.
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
    stopped();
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

// Can be reached from the idle line, the grace timer and a second interrupt; the exchange lets the
// first one through, so finished is emitted once. Rows of answers that came during settling are
// written before it.
void CliRun::finish() {
    if (std::exchange(finished_, true)) return;
    interruptGrace_.stop();
    printRows();
    emit finished(finalStatus_);
}

// Exit statuses are coarser than verdicts: a wrong address, a bad checksum, a wrong echo, length
// or function and an incomplete frame all end as a bad reply. The text from problem() tells them
// apart.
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

// The address is named, and what to do about it.
QString CliRun::sharedAddressText(int address) {
    return QStringLiteral("a second answer to the same request came from address %1: two sensors "
                          "may share address %1; connect them one at a time and give each its "
                          "own address")
        .arg(address);
}

void CliRun::interrupt() {
    if (finished_) return;
    if (interruptGrace_.isActive()) {
        endNow(); // asked twice
        return;
    }
    interruptGrace_.start(InterruptGraceMs);
    if (ended_) return;
    interrupted();
}

void CliRun::interrupted() {
    fail(130, QStringLiteral("interrupted"));
}
