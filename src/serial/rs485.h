#pragma once
// Direction control of a two-wire RS-485 line by the kernel (TIOCSRS485): the UART drives RTS
// to switch the transceiver to send while it sends, and back after. Boards' UARTs and RS-485
// hats need it; USB adapters switch by themselves and their drivers, like pseudo-terminals,
// answer ENOTTY. The reference is the kernel's Documentation/serial/serial-rs485.rst.
//
// - rts-on-send: RTS high while sending, low after (SER_RS485_RTS_ON_SEND);
//   rts-after-send: the other way round, for transceivers wired inverted
//   (SER_RS485_RTS_AFTER_SEND).
// - The delays are the kernel's: milliseconds RTS is raised before the first bit and held
//   after the last.
// - rx-during-tx: the receiver stays on while sending (SER_RS485_RX_DURING_TX); the adapter
//   then hears its own transmission (local echo).
// - off: the tool leaves the device's mode alone.
#include <QString>
#include <optional>

struct serial_rs485;

enum class Rs485Mode { Off, RtsOnSend, RtsAfterSend };

struct Rs485Settings {
    Rs485Mode mode = Rs485Mode::Off;
    int beforeMs = 0; // delay_rts_before_send
    int afterMs = 0;  // delay_rts_after_send
    bool rxDuringTx = false;

    bool enabled() const { return mode != Rs485Mode::Off; }
    // "off", "rts-on-send", "rts-on-send,before=2,after=1,rx-during-tx": the form the command
    // line takes; the parts past the mode only where they differ from 0.
    QString text() const;
    bool operator==(const Rs485Settings& o) const {
        return mode == o.mode && beforeMs == o.beforeMs && afterMs == o.afterMs &&
               rxDuringTx == o.rxDuringTx;
    }
    bool operator!=(const Rs485Settings& o) const { return !(*this == o); }
};

// The delays the kernel takes; it clamps longer ones itself, this tool refuses them.
constexpr int MaxRs485DelayMs = 100;

// "off", "rts-on-send", "rts-after-send" (the gateway's rs485 key).
QString rs485ModeKey(Rs485Mode mode);
std::optional<Rs485Mode> parseRs485Mode(const QString& text);
// The command line's form (Rs485Settings::text()); on a mistake, no value and *error says
// which part is wrong.
std::optional<Rs485Settings> parseRs485(const QString& text, QString* error);

// The structure TIOCSRS485 is given for these settings: flags and delays, the rest zero.
serial_rs485 rs485Struct(const Rs485Settings& settings);
// What a structure read back with TIOCGRS485 says.
Rs485Settings rs485FromStruct(const serial_rs485& s);

// Puts the settings on an open device (fd) and reads them back. Off does nothing but read
// back where the driver can. On failure, false and *error says what the device answered (the
// system's text); *unsupported is set when its driver has no RS-485 mode at all (ENOTTY,
// EINVAL from the set: a USB adapter, a pseudo-terminal). Nothing is left half-set: a set
// that fails leaves the device's mode as it was.
bool applyRs485(int fd, const Rs485Settings& wanted, Rs485Settings* inEffect, QString* error,
                bool* unsupported);
