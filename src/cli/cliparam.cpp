/*
 * Gets or sets one parameter as a chain of steps: send() hands a request to the line, and the
 * lambda given with it runs when that transaction completes. A set writes the value, reads the
 * same parameter back and succeeds only if both agree. Each chain ends in one fail() or done(),
 * which settles the exit status.
 */
#include "cliparam.h"

#include "judge.h"
#include "parametervalue.h"
#include "protocol.h"

void CliParam::begin() {
    if (o_.command == CliCommand::ParamSet)
        paramSet();
    else
        paramGet();
}

void CliParam::paramGet() {
    // Reads use the registers from RegParamRead on and writes those from RegScale on, with the
    // same index in both.
    send(readRequest(o_.address, modbus::FnReadHolding, modbus::RegParamRead + o_.index, 1),
         [this](const Transaction& t) {
             if (o_.format != OutputFormat::Text) printRecord(t);
             if (!t.reading.ok()) return fail(statusOf(t), problem(t));
             if (o_.format == OutputFormat::Text)
                 print(parameterText(o_.index, t.reading.registers.first()).toUtf8() + '\n');
             done(cliexit::Ok);
         });
}

void CliParam::paramSet() {
    const int value = o_.writeValue; // checked against the row's range, or --raw
    if (o_.raw)
        tell(QStringLiteral("writing the register value %1 as given (--raw): no range check")
                 .arg(value));
    // value is captured by copy, as paramSet() has returned by the time the steps run.
    send(writeRequest(o_.address, modbus::RegScale + o_.index, value), [this, value](
                                                                           const Transaction& t) {
        if (o_.format != OutputFormat::Text) printRecord(t);
        if (!t.reading.ok()) return fail(statusOf(t), problem(t));
        send(readRequest(o_.address, modbus::FnReadHolding, modbus::RegParamRead + o_.index, 1),
             [this, value](const Transaction& back) {
                 if (o_.format != OutputFormat::Text) printRecord(back);
                 if (!back.reading.ok()) return fail(statusOf(back), problem(back));
                 const uint16_t read = back.reading.registers.first();
                 // Compared as int with the value before its narrowing to 16 bits: 70000 would go
                 // out as 4464 and fail here.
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
