// The receive handler on any reply under any pending request kind, parameter row and
// start address text, with the odd event code and a receive count at its ceiling. A receive
// event brings the window's finished transaction (the reply judged against the request, with
// the purpose the handler of that kind sends it for), as the window's control over a Line
// raises it. A box changes only when the reply holds a frame the judge calls ok for the
// request, and then shows what that frame carries.
//
// Input: flags (1 byte), CmdType, ParamIndex and an event code (int16 each, little
// endian), the length of the start address text (1 byte), that text, then the reply.
// A short input reads as zeros past its end.
//   flags bit 0: raise the event code from the input instead of a receive event
//   flags bit 1: the receive count starts at its ceiling minus (flags >> 6)
//   flags bit 2: the start address text is UTF-8 (otherwise Latin-1)
//   flags bit 3: reading the input fails
//   flags bit 4: reading the event code fails
// The event code's bits also make the request pending when the reply comes:
//   bit 0: the reply arrives as it is (otherwise with its CRC appended)
//   bit 1: no request is pending
//   bit 2: the request is a parameter write (otherwise the one CmdType stands for: a
//          one-register read of 4 + ParamIndex, the address read, or a register read)
//   bit 3: under Address, the address change instead of the address read
//   bits 4-7: registers a register read asks for: n - 1, or 0 for the reply's byte count / 2
//   bits 8-15: XORed into the reply's first byte, the request's bus address
#include "decodereply.h"
#include "fakecontrols.h"
#include "fuzzsupport.h"
#include "judge.h"
#include "protocol.h"
#include "reception.h"

#include <QRegularExpression>
#include <limits>
#include <vector>

namespace {

const QString kUntouched = QStringLiteral("~"); // a text no decoder writes

struct Input {
    uint8_t flags = 0;
    int16_t cmdType = 0;
    int16_t paramIndex = 0;
    int16_t eventCode = 0;
    QByteArray startText;
    QByteArray reply;
    QByteArray request; // pending when the reply comes; empty: none
};

// Six request bytes, each given as 0..255.
QByteArray body6(std::initializer_list<int> bytes) {
    QByteArray out;
    for (const int b : bytes)
        out.append(char(b));
    return out;
}

QByteArray requestFor(const Input& in) {
    const uint16_t bits = uint16_t(in.eventCode);
    if (bits & 0x02) return QByteArray();
    const uint8_t first = in.reply.isEmpty() ? 0 : uint8_t(in.reply[0]);
    const int address = uint8_t(first ^ (bits >> 8));
    const int row = in.paramIndex >= 0 && in.paramIndex <= 2 ? in.paramIndex : 0;
    QByteArray body;
    if (bits & 0x04) {
        const uint16_t reg = modbus::RegScale + row;
        body = body6({address, modbus::FnWriteSingle, reg >> 8, reg & 0xFF, 0x27, 0x10});
    } else if (in.cmdType == ParamRead) {
        // The window reads row n at register 4 + n; a row without a box reads a register no
        // box shows.
        const uint16_t reg = uint16_t(modbus::RegParamRead + in.paramIndex);
        body = body6({address, modbus::FnReadHolding, reg >> 8, reg & 0xFF, 0, 1});
    } else if (in.cmdType == Address && (bits & 0x08)) {
        body = body6({address, modbus::FnWriteSingle, modbus::RegAddress >> 8,
                      modbus::RegAddress & 0xFF, 0, 5});
    } else if (in.cmdType == Address) {
        body = body6({modbus::AnyDeviceAddress, modbus::FnAddressRead, modbus::RegAddressRead >> 8,
                      modbus::RegAddressRead & 0xFF, 0, 1});
    } else {
        const int asked = (bits >> 4) & 0x0F;
        const int claimed = in.reply.size() > 2 ? uint8_t(in.reply[2]) / 2 : 2;
        const int count = asked ? asked - 1 : qMin(claimed, modbus::MaxReadCount);
        body = body6({address, modbus::FnReadHolding, 0, 0, 0, count});
    }
    return withCrc(body);
}

Input parse(const QByteArray& data) {
    auto byte = [&](qsizetype i) { return i < data.size() ? uint8_t(data[i]) : uint8_t(0); };
    auto int16 = [&](qsizetype i) { return int16_t(uint16_t(byte(i) | byte(i + 1) << 8)); };
    Input in;
    in.flags = byte(0);
    in.cmdType = int16(1);
    in.paramIndex = int16(3);
    in.eventCode = int16(5);
    const qsizetype textLength = byte(7);
    in.startText = data.mid(8, textLength);
    in.reply = data.mid(8 + textLength);
    if (!(uint16_t(in.eventCode) & 0x01)) in.reply = withCrc(in.reply);
    in.request = requestFor(in);
    return in;
}

// Everything a handler could write to, as text.
struct Snapshot {
    explicit Snapshot(const FakeForm& f) {
        for (const FakeText* box : texts(f)) {
            text.push_back(box->text());
            colored.push_back(box->colorSet);
        }
    }
    static std::vector<const FakeText*> texts(const FakeForm& f) {
        return {&f.txtStationID, &f.txtFunID,       &f.txtStartID,     &f.txtDataLength,
                &f.txtTimerSet,  &f.txtCommand,     &f.txtState,       &f.lblErrCounter,
                &f.lblCounter,   &f.txtValue[0],    &f.txtValue[1],    &f.txtValue[2],
                &f.txtValue[3],  &f.txtsetValue[0], &f.txtsetValue[1], &f.txtsetValue[2],
                &f.txtSetID[0],  &f.txtSetID[1]};
    }
    std::vector<QString> text;
    std::vector<bool> colored;
};

// The text alone as before (a parameter write's outcome colours its row).
bool sameText(const FakeText& box, const Snapshot& before, const FakeForm& f) {
    const auto all = Snapshot::texts(f);
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == &box) return box.text() == before.text[i];
    return false;
}

bool unchanged(const FakeText& box, const Snapshot& before, const FakeForm& f) {
    const auto all = Snapshot::texts(f);
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == &box)
            return box.text() == before.text[i] && box.colorSet == before.colored[i];
    return false;
}

QByteArray describe(const Input& in, const FakeForm& f) {
    QByteArray out = "CmdType=" + QByteArray::number(in.cmdType) +
                     " ParamIndex=" + QByteArray::number(in.paramIndex) +
                     " request=" + in.request.toHex(' ') + " reply=" + in.reply.toHex(' ') +
                     " verdict=" + verdictKey(judgeReply(in.request, in.reply).verdict).toLatin1() +
                     " txtState=" + f.txtState.text().toLatin1() + " values=";
    for (const auto& box : f.txtValue)
        out += box.text().toUtf8() + '|';
    out += " params=";
    for (const auto& box : f.txtsetValue)
        out += box.text().toUtf8() + '|';
    return out;
}

// The receive log, built independently of the handler: " XX" per byte.
QString expectedLog(const QByteArray& reply) {
    QString log;
    for (const char c : reply)
        log += QString::asprintf(" %02X", unsigned(uint8_t(c)));
    return log;
}

uint16_t wordAt(const QByteArray& bytes, qsizetype i) {
    return uint16_t(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1]));
}

// Restated apart from the judge: an ok reading stands for a frame that is in the reply,
// answers the request and carries the reading's registers.
bool frameInReply(const QByteArray& request, const QByteArray& reply, const Reading& reading) {
    const uint8_t function = uint8_t(request[1]);
    switch (reading.kind) {
    case RequestKind::Read: {
        const int count = wordAt(request, 4);
        const qsizetype length = 5 + 2 * count;
        for (qsizetype k = 0; k + length <= reply.size(); ++k) {
            const QByteArray frame = reply.mid(k, length);
            if (frame[0] != request[0] || uint8_t(frame[1]) != function ||
                uint8_t(frame[2]) != 2 * count || !frameCrcOk(frame))
                continue;
            QList<uint16_t> registers;
            for (int n = 0; n < count; ++n)
                registers << wordAt(frame, 3 + 2 * n);
            if (registers == reading.registers) return true;
        }
        return false;
    }
    case RequestKind::Write:
        if (reading.registers != QList<uint16_t>{wordAt(request, 4)}) return false;
        return reply.contains(request.left(8)) ||
               (reply.size() < 8 && reply.startsWith(request.left(6)) && request.startsWith(reply));
    case RequestKind::AddressRead:
    case RequestKind::AddressChange:
        for (qsizetype k = 0; k + 6 <= reply.size(); ++k) {
            const QByteArray frame = reply.mid(k, 6);
            if (uint8_t(frame[1]) == function && frameCrcOk(frame) &&
                reading.registers == QList<uint16_t>{uint8_t(frame[3])})
                return true;
        }
        return false;
    case RequestKind::None:
        break;
    }
    return false;
}

// A displayed value as the register it stands for ("45.454" -> 45454); -1 if it is no number.
long registerOf(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    if (!number.match(text).hasMatch()) return -1;
    bool ok = false;
    const long v = QString(text).remove(QLatin1Char('.')).toLong(&ok);
    return ok ? v : -1;
}

void checkQuery(const Input& in, const FakeForm& f, const Reading& reading) {
    for (const FakeText& box : f.txtValue) {
        FUZZ_CHECK(!box.colorSet || box.color() == qRgb(0, 0, 0), describe(in, f));
        if (box.text() == kUntouched) continue;
        // Every value shown is one the decoder reads: the first register of a pair.
        const long shown = registerOf(box.text());
        FUZZ_CHECK(shown >= 0 && shown <= 65535, describe(in, f));
        bool found = false;
        for (qsizetype i = 0; i < reading.registers.size() && !found; i += 2)
            found = reading.registers[i] == uint16_t(shown);
        FUZZ_CHECK(found, describe(in, f));
    }
}

void checkParamRead(const Input& in, const FakeForm& f, const Snapshot& before,
                    const Reading& reading) {
    for (int row = 0; row < 3; ++row) {
        const FakeText& box = f.txtsetValue[row];
        if (row != in.paramIndex) {
            FUZZ_CHECK(unchanged(box, before, f), describe(in, f));
            continue;
        }
        const uint16_t value = reading.registers.first();
        if (value >= 12 && value <= 15) {
            FUZZ_CHECK(box.text() == QString::number(1 << (value - 12)), describe(in, f));
            continue;
        }
        FUZZ_CHECK(registerOf(box.text()) == value, describe(in, f));
    }
}

void checkAddress(const Input& in, const FakeForm& f, const Reading& reading) {
    const QString address = QString::number(reading.registers.first());
    FUZZ_CHECK(f.txtSetID[0].text() == address, describe(in, f));
    FUZZ_CHECK(f.txtStationID.text() == address, describe(in, f));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in = parse(fuzzBytes(data, size));
    const bool otherEvent = in.flags & 0x01;
    const bool nearCeiling = in.flags & 0x02;
    const bool utf8 = in.flags & 0x04;
    const bool inputFails = in.flags & 0x08;
    const bool eventFails = in.flags & 0x10;
    constexpr int32_t ceiling = std::numeric_limits<int32_t>::max();

    FakeForm f;
    QObject::connect(&f.serial, &CommControl::onComm, [&f] { MSComm1_OnComm(f.form); });
    f.serial.setPortOpen(true);
    f.form.state.CmdType = in.cmdType;
    f.form.state.ParamIndex = in.paramIndex;
    f.form.state.RecvCount = nearCeiling ? ceiling - (in.flags >> 6) : int32_t(in.flags >> 5);
    f.txtStartID.setText(utf8 ? QString::fromUtf8(in.startText)
                              : QString::fromLatin1(in.startText));
    for (FakeText* box : {&f.txtValue[0], &f.txtValue[1], &f.txtValue[2], &f.txtValue[3],
                          &f.txtsetValue[0], &f.txtsetValue[1], &f.txtsetValue[2], &f.txtSetID[0],
                          &f.txtSetID[1], &f.txtStationID, &f.txtState})
        box->setText(kUntouched);
    if (inputFails) f.serial.failing << QStringLiteral("Input");
    if (eventFails) f.serial.failing << QStringLiteral("CommEvent");

    const Snapshot before(f);
    const int32_t countBefore = f.form.state.RecvCount;
    const int16_t code = otherEvent ? in.eventCode : CommControl::Receive;
    // The judge, asked apart from the handler: the transaction the line would announce.
    const Reading reading = judgeReply(in.request, in.reply);
    Transaction t;
    t.request = in.request;
    t.reply = in.reply;
    t.reading = reading;
    t.origin = Origin::Operator;
    t.purpose = handlerPurpose(in.cmdType, in.request);
    if (code == CommControl::Receive && !in.request.isEmpty()) {
        f.serial.finish(t);
    } else {
        // An event without a transaction: the bytes wait (no threshold armed) until it comes.
        f.serial.receive(in.reply);
        f.serial.raise(code);
    }

    // Every event counts, and the count never wraps.
    const int32_t countAfter = countBefore == ceiling ? ceiling : countBefore + 1;
    FUZZ_CHECK(f.form.state.RecvCount == countAfter, describe(in, f));
    FUZZ_CHECK(f.lblErrCounter.text() == QString::number(countAfter), describe(in, f));
    // The request kind and row are the sender's business, never the decoder's.
    FUZZ_CHECK(f.form.state.CmdType == in.cmdType, describe(in, f));
    FUZZ_CHECK(f.form.state.ParamIndex == in.paramIndex, describe(in, f));
    for (const FakeText* box : {&f.txtFunID, &f.txtStartID, &f.txtDataLength, &f.txtTimerSet,
                                &f.txtCommand, &f.lblCounter, &f.txtSetID[1]})
        FUZZ_CHECK(unchanged(*box, before, f), describe(in, f));

    const bool received = !eventFails && code == CommControl::Receive;
    if (!received) {
        // Only counted: the waiting bytes stay, nothing is shown or lit.
        const auto all = Snapshot::texts(f);
        for (const FakeText* box : all)
            if (box != &f.lblErrCounter) FUZZ_CHECK(unchanged(*box, before, f), describe(in, f));
        FUZZ_CHECK(f.serial.buffered() == in.reply, describe(in, f));
        FUZZ_CHECK(f.lamp.history.isEmpty(), describe(in, f));
        return 0;
    }

    const QByteArray logged = inputFails ? QByteArray() : in.reply;
    FUZZ_CHECK(f.txtState.text().size() == 3 * logged.size(), describe(in, f));
    FUZZ_CHECK(f.txtState.text() == expectedLog(logged), describe(in, f));
    FUZZ_CHECK(f.serial.buffered().isEmpty(), describe(in, f));
    FUZZ_CHECK(f.lamp.history == QList<Lamp>{Lamp::Connected}, describe(in, f));
    // The values follow the transaction the event brought; with no request pending there is
    // none, and nothing is decoded.
    if (reading.ok()) FUZZ_CHECK(frameInReply(in.request, in.reply, reading), describe(in, f));
    const bool read = reading.kind == RequestKind::Read;
    const bool address =
        reading.kind == RequestKind::AddressRead || reading.kind == RequestKind::AddressChange;
    const bool shown = !in.request.isEmpty() && reading.ok() && !reading.registers.isEmpty();
    const bool queryShown = shown && in.cmdType == Query && read;
    const bool paramShown = shown && in.cmdType == ParamRead && read;
    const bool addressShown = shown && in.cmdType == Address && address;

    if (queryShown) checkQuery(in, f, reading);
    if (paramShown) checkParamRead(in, f, before, reading);
    if (addressShown) checkAddress(in, f, reading);
    if (!queryShown)
        for (const FakeText& box : f.txtValue)
            FUZZ_CHECK(unchanged(box, before, f), describe(in, f));
    const bool writeOutcome = in.cmdType == ParamWrite && !in.request.isEmpty() &&
                              (reading.ok() || reading.verdict == Verdict::Exception);
    if (!paramShown)
        for (const FakeText& box : f.txtsetValue)
            FUZZ_CHECK(writeOutcome ? sameText(box, before, f) : unchanged(box, before, f),
                       describe(in, f));
    if (!addressShown) {
        FUZZ_CHECK(unchanged(f.txtSetID[0], before, f), describe(in, f));
        FUZZ_CHECK(unchanged(f.txtStationID, before, f), describe(in, f));
    }
    return 0;
}
