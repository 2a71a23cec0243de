/*
 * Carries out the parameter and address commands as chains of requests: begin() picks one, and
 * each reply's handler either fails the run, sends the next request or finishes with done(). In
 * formats other than text each transaction is printed as it arrives, before it is judged, so
 * failed ones show too. In text format only the final value is printed, once all checks have
 * passed. A set counts as done only after later reads have confirmed it.
 */
#include "cligetset.h"

#include "judge.h"
#include "parametervalue.h"
#include "protocol.h"

void CliGetSet::begin() {
    switch (o_.command) {
    case CliCommand::ParamSet:
        return paramSet();
    case CliCommand::AddressGet:
        return addressGet();
    case CliCommand::AddressSet:
        return addressSet();
    default:
        return paramGet();
    }
}

// --- param ------------------------------------------------------------------------------

void CliGetSet::paramGet() {
    // The index is an offset into the block of parameter registers, so index 2 reads RegParamRead
    // + 2.
    send(readRequest(o_.address, modbus::FnReadHolding, modbus::RegParamRead + o_.index, 1),
         [this](const Transaction& t) {
             if (o_.format != OutputFormat::Text) printRecord(t);
             // Must come before registers.first(), which needs a register to be there.
             if (!t.reading.ok()) return fail(statusOf(t), problem(t));
             if (o_.format == OutputFormat::Text)
                 print(parameterText(o_.index, t.reading.registers.first()).toUtf8() + '\n');
             done(cliexit::Ok);
         });
}

void CliGetSet::paramSet() {
    const int value = o_.writeValue; // checked against the row's range, or --raw
    if (o_.raw)
        tell(QStringLiteral("writing the register value %1 as given (--raw): no range check")
                 .arg(value));
    // Rows are written from RegScale on but read back from RegParamRead on; the same index names
    // the row in both blocks. The handlers take value by copy, since paramSet() has returned by
    // the time a reply comes.
    send(writeRequest(o_.address, modbus::RegScale + o_.index, value), [this, value](
                                                                           const Transaction& t) {
        if (o_.format != OutputFormat::Text) printRecord(t);
        if (!t.reading.ok()) return fail(statusOf(t), problem(t));
        // An accepted write is not taken as proof that the value was kept: a separate read must
        // return the same number. Writing 1010 and reading 1000 ends in BadReply.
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

void CliGetSet::addressGet() {
    // Sent to AnyDeviceAddress, not o_.address, so the sensor's address need not be known
    // beforehand. The address is the first register of the reply.
    send(requestFrame(modbus::AnyDeviceAddress, modbus::FnAddressRead, modbus::RegAddressRead, 1),
         [this](const Transaction& t) {
             if (o_.format != OutputFormat::Text) printRecord(t);
             if (!t.reading.ok()) return fail(statusOf(t), problem(t));
             if (o_.format == OutputFormat::Text)
                 print(QByteArray::number(t.reading.registers.first()) + '\n');
             done(cliexit::Ok);
         });
}

// Four exchanges in a fixed order. Changing 1 to 5: a read at 5 must meet silence, the write goes
// to 1, a read at 5 must now be answered, and a read at 1 must meet silence.
void CliGetSet::addressSet() {
    const int from = o_.address;
    const int to = o_.newAddress;
    // Anything at all that answers at an address (an exception, a garbled frame) is a device
    // there: only silence makes it free.
    const QByteArray probeTo = readRequest(to, modbus::FnReadHolding, modbus::RegCo2, 1);
    const QByteArray probeFrom = readRequest(from, modbus::FnReadHolding, modbus::RegCo2, 1);
    // The handlers capture by copy because they run after this method has returned; from, to and
    // both probes are needed down to the last step.
    send(probeTo, [=](const Transaction& before) {
        if (o_.format != OutputFormat::Text) printRecord(before);
        // Checked before the write, since two devices sharing an address would answer over each
        // other. At this point nothing has been changed.
        if (before.reading.verdict != Verdict::NoReply)
            return fail(cliexit::Usage,
                        QStringLiteral("address %1 is taken: something answers there; choose "
                                       "another address")
                            .arg(to));
        send(writeRequest(from, modbus::RegAddress, to), [=](const Transaction& change) {
            if (o_.format != OutputFormat::Text) printRecord(change);
            if (!change.reading.ok()) return fail(statusOf(change), problem(change));
            // The reply to the write carries the address the sensor now reports; another one than
            // asked for ends the run before the new address is probed.
            if (change.reading.registers.first() != to)
                return fail(cliexit::BadReply,
                            QStringLiteral("the sensor reports address %1, not %2: read it "
                                           "with address get")
                                .arg(change.reading.registers.first())
                                .arg(to));
            send(probeTo, [=](const Transaction& after) {
                if (o_.format != OutputFormat::Text) printRecord(after);
                // Stricter than the first probe: there any answer meant taken, here only a good
                // reading shows that the sensor has moved.
                if (!after.reading.ok())
                    return fail(statusOf(after),
                                QStringLiteral("the sensor does not answer at its new address "
                                               "%1 (%2): read its address with address get")
                                    .arg(to)
                                    .arg(verdictKey(after.reading.verdict)));
                send(probeFrom, [=](const Transaction& old) {
                    if (o_.format != OutputFormat::Text) printRecord(old);
                    // Here silence is the success, so the run waits out the reply timeout before
                    // it can finish.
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
