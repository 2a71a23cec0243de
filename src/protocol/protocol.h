#pragma once
// The sensor's Modbus vocabulary in one place: function codes, register numbers, bus
// addresses and exception codes. The window's commands, the judge and the virtual sensor
// all name them from here.
#include <QString>
#include <cstdint>

namespace modbus {

// Function codes.
constexpr uint8_t FnReadHolding = 0x03;
constexpr uint8_t FnReadInput = 0x04;
constexpr uint8_t FnWriteSingle = 0x06;
constexpr uint8_t FnWriteMultipleCoils = 0x0F;
constexpr uint8_t FnWriteMultiple = 0x10;
constexpr uint8_t FnAddressRead = 0x25; // the sensor's own: which address do you have?
constexpr uint8_t ExceptionBit = 0x80;  // set in the function code of an exception reply

// Registers.
constexpr uint16_t RegCo2 = 0;              // first measurement register: CO2 in ppm
constexpr uint16_t RegParamRead = 4;        // parameters read back at 4, 5, 6 ...
constexpr uint16_t RegScale = 0x0A04;       // ... and written at 0x0A04..0x0A06: factor x 10000
constexpr uint16_t RegOffset = 0x0A05;      // zero offset
constexpr uint16_t RegAlarm = 0x0A06;       // alarm value
constexpr uint16_t RegAddress = 0x0B00;     // the bus address (write to change it)
constexpr uint16_t RegAddressRead = 0x0200; // register named by the address read

// Bus addresses.
constexpr uint8_t BroadcastAddress = 0;
constexpr uint8_t AnyDeviceAddress = 250; // every sensor answers the address read here
constexpr uint8_t LastSettableAddress = 247;

constexpr int MaxReadCount = 7; // registers one request of the window may ask for

// Exception codes.
constexpr uint8_t IllegalFunction = 0x01;
constexpr uint8_t IllegalDataAddress = 0x02;
constexpr uint8_t IllegalDataValue = 0x03;
constexpr uint8_t ServerDeviceFailure = 0x04;

// The exception codes with a standard meaning, in one table: the code, a stable English key
// for the command line and logs ("illegal function"), and the text the window and the monitor
// show, translated ("非法功能").
struct ExceptionCode {
    uint8_t code;
    const char* key;
    const char* text; // source text in the "modbus" translation context
};
const ExceptionCode* exceptionCode(uint8_t code); // nullptr: no standard meaning

// The meaning of an exception code in the window's language ("非法功能"); a code without a
// standard meaning gives an empty text.
QString exceptionMeaning(uint8_t code);
// The stable English key of an exception code ("illegal data address"); a code without a
// standard meaning gives an empty text.
QString exceptionKey(uint8_t code);
// An exception as the window and the monitor show it: two upper-case hex digits, then the
// meaning where there is one ("02 非法数据地址", "07").
QString exceptionLabel(uint8_t code);
// The function codes with a name, in one table like the exceptions': the code, a stable English
// key ("read holding registers"), the text the window and the monitor show ("读保持寄存器").
struct FunctionCode {
    uint8_t code;
    const char* key;
    const char* text; // source text in the "modbus" translation context
};
const FunctionCode* functionCode(uint8_t function); // exception bit ignored; nullptr: unknown
// The stable English key of a function code, the exception bit ignored; empty when unknown.
QString functionKey(uint8_t function);
// The name of a function code in the window's language ("读保持寄存器"), the exception bit
// ignored; a code this tool does not know gives an empty text.
QString functionName(uint8_t function);

} // namespace modbus
