/*
 * Carries RS-485 direction settings between three forms: command-line text, Rs485Settings and the
 * kernel's serial_rs485 structure. Text is parsed into settings, which applyRs485 turns into the
 * structure, hands to the device by ioctl and reads back, so the caller learns what the driver
 * took and not just what was asked. The functions share no state; results and error texts leave
 * through return values and the caller's pointers.
 */
#include "rs485.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <sys/ioctl.h>

QString rs485ModeKey(Rs485Mode mode) {
    switch (mode) {
    case Rs485Mode::RtsOnSend:
        return QStringLiteral("rts-on-send");
    case Rs485Mode::RtsAfterSend:
        return QStringLiteral("rts-after-send");
    case Rs485Mode::Off:
        break;
    }
    return QStringLiteral("off");
}

// Compares against rs485ModeKey, so each spelling is written once; a new mode must also join this
// list or its key will not parse. Case and outer spaces are ignored.
std::optional<Rs485Mode> parseRs485Mode(const QString& text) {
    const QString key = text.trimmed().toLower();
    for (Rs485Mode m : {Rs485Mode::Off, Rs485Mode::RtsOnSend, Rs485Mode::RtsAfterSend})
        if (key == rs485ModeKey(m)) return m;
    return std::nullopt;
}

QString Rs485Settings::text() const {
    QString out = rs485ModeKey(mode);
    // Stops here because parseRs485 refuses any part after off.
    if (!enabled()) return out;
    if (beforeMs != 0) out += QStringLiteral(",before=%1").arg(beforeMs);
    if (afterMs != 0) out += QStringLiteral(",after=%1").arg(afterMs);
    if (rxDuringTx) out += QStringLiteral(",rx-during-tx");
    return out;
}

std::optional<Rs485Settings> parseRs485(const QString& text, QString* error) {
    // Splitting an empty text still gives one empty part, so first() is valid and the text fails
    // as an unknown mode.
    const QStringList parts = text.split(QLatin1Char(','));
    Rs485Settings s;
    const auto mode = parseRs485Mode(parts.first());
    if (!mode) {
        *error = QStringLiteral("\"%1\" is not a direction mode: off, rts-on-send or "
                                "rts-after-send")
                     .arg(parts.first());
        return std::nullopt;
    }
    s.mode = *mode;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString part = parts.at(i).trimmed().toLower();
        // Even "off," is refused: the trailing comma yields an empty second part.
        if (s.mode == Rs485Mode::Off) {
            *error = QStringLiteral("off takes no \"%1\"").arg(part);
            return std::nullopt;
        }
        if (part == QLatin1String("rx-during-tx")) {
            s.rxDuringTx = true;
            continue;
        }
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = part.left(eq);
        bool ok = false;
        // ok stays false for "before=" and "before=2ms", which tells them apart from a real
        // "before=0".
        const int ms = eq > 0 ? part.mid(eq + 1).toInt(&ok) : 0;
        if (eq <= 0 || (name != QLatin1String("before") && name != QLatin1String("after"))) {
            *error =
                QStringLiteral("\"%1\" is none of before=MS, after=MS, rx-during-tx").arg(part);
            return std::nullopt;
        }
        if (!ok || ms < 0 || ms > MaxRs485DelayMs) {
            *error = QStringLiteral("%1 wants milliseconds from 0 to %2, not \"%3\"")
                         .arg(name)
                         .arg(MaxRs485DelayMs)
                         .arg(part.mid(eq + 1));
            return std::nullopt;
        }
        (name == QLatin1String("before") ? s.beforeMs : s.afterMs) = ms;
    }
    return s;
}

serial_rs485 rs485Struct(const Rs485Settings& settings) {
    serial_rs485 s;
    std::memset(&s, 0, sizeof s);
    if (!settings.enabled()) return s;
    s.flags = SER_RS485_ENABLED;
    s.flags |=
        settings.mode == Rs485Mode::RtsOnSend ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND;
    if (settings.rxDuringTx) s.flags |= SER_RS485_RX_DURING_TX;
    // The range is not checked here: a negative delay would wrap to a huge unsigned one, so
    // callers keep to what parseRs485 admits, 0 to 100.
    s.delay_rts_before_send = __u32(settings.beforeMs);
    s.delay_rts_after_send = __u32(settings.afterMs);
    return s;
}

Rs485Settings rs485FromStruct(const serial_rs485& s) {
    Rs485Settings out;
    if (!(s.flags & SER_RS485_ENABLED)) return out;
    // A driver that keeps both or neither level flag drives RTS high while sending.
    out.mode = (s.flags & SER_RS485_RTS_AFTER_SEND) && !(s.flags & SER_RS485_RTS_ON_SEND)
                   ? Rs485Mode::RtsAfterSend
                   : Rs485Mode::RtsOnSend;
    out.beforeMs = int(s.delay_rts_before_send);
    out.afterMs = int(s.delay_rts_after_send);
    out.rxDuringTx = (s.flags & SER_RS485_RX_DURING_TX) != 0;
    return out;
}

bool applyRs485(int fd, const Rs485Settings& wanted, Rs485Settings* inEffect, QString* error,
                bool* unsupported) {
    *unsupported = false;
    serial_rs485 was;
    std::memset(&was, 0, sizeof was);
    const bool readable = ::ioctl(fd, TIOCGRS485, &was) == 0;
    // Saved at once, since later calls may overwrite errno; it means something only when readable
    // is false.
    const int readErrno = errno;
    if (!wanted.enabled()) {
        // Left alone: what the device has is only reported.
        *inEffect = readable ? rs485FromStruct(was) : Rs485Settings{};
        return true;
    }
    // Other read errors do not end the attempt: the set below is still tried, but was then holds
    // nothing to restore.
    if (!readable && (readErrno == ENOTTY || readErrno == EINVAL)) {
        *unsupported = true;
        *error = QString::fromLocal8Bit(std::strerror(readErrno));
        return false;
    }
    serial_rs485 put = rs485Struct(wanted);
    if (::ioctl(fd, TIOCSRS485, &put) != 0) {
        const int e = errno;
        *unsupported = e == ENOTTY || e == EINVAL;
        *error = QString::fromLocal8Bit(std::strerror(e));
        return false;
    }
    serial_rs485 now;
    std::memset(&now, 0, sizeof now);
    if (::ioctl(fd, TIOCGRS485, &now) != 0) {
        // Copied before the restoring ioctl, which could replace the errno to be reported.
        const int e = errno;
        if (readable) ::ioctl(fd, TIOCSRS485, &was); // back as it was
        *error = QString::fromLocal8Bit(std::strerror(e));
        return false;
    }
    *inEffect = rs485FromStruct(now);
    if (!inEffect->enabled()) {
        // Taken without error but not kept: the driver has no RS-485 mode after all.
        if (readable) ::ioctl(fd, TIOCSRS485, &was);
        *unsupported = true;
        *error = QStringLiteral("the driver did not keep RS-485 mode");
        return false;
    }
    // Success means only that the mode is enabled; delays or flags the driver adjusted show up in
    // *inEffect, which may differ from wanted.
    return true;
}
