// The receive handler on any reply under any pending request kind, parameter row and
// start address text, with the odd event code and a receive count at its ceiling.
//
// Input: flags (1 byte), CmdType, ParamIndex and an event code (int16 each, little
// endian), the length of the start address text (1 byte), that text, then the reply.
// A short input reads as zeros past its end.
//   flags bit 0: raise the event code from the input instead of a receive event
//   flags bit 1: the receive count starts at its ceiling minus (flags >> 6)
//   flags bit 2: the start address text is UTF-8 (otherwise Latin-1)
//   flags bit 3: reading the input fails
//   flags bit 4: reading the event code fails
#include "fakecontrols.h"
#include "fuzzsupport.h"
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
};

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
                     " reply=" + in.reply.toHex(' ') + " txtState=" + f.txtState.text().toLatin1() +
                     " values=";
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

std::optional<uint16_t> registerAt(const QByteArray& reply, qsizetype i) {
    if (i + 1 >= reply.size()) return std::nullopt;
    return uint16_t(uint8_t(reply[i]) << 8 | uint8_t(reply[i + 1]));
}

// A displayed value as the register it stands for ("45.454" -> 45454); -1 if it is no number.
long registerOf(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    if (!number.match(text).hasMatch()) return -1;
    bool ok = false;
    const long v = QString(text).remove(QLatin1Char('.')).toLong(&ok);
    return ok ? v : -1;
}

void checkQuery(const Input& in, const FakeForm& f, const Snapshot& before) {
    for (const FakeText& box : f.txtValue) {
        FUZZ_CHECK(!box.colorSet || box.color() == qRgb(0, 0, 0), describe(in, f));
        if (box.text() == kUntouched) continue;
        // Every value shown is a register that arrived, at a position the decoder reads.
        const long shown = registerOf(box.text());
        FUZZ_CHECK(shown >= 0 && shown <= 65535, describe(in, f));
        bool found = false;
        for (qsizetype i = 3; i + 1 < in.reply.size() && !found; i += 4)
            found = registerAt(in.reply, i) == uint16_t(shown);
        FUZZ_CHECK(found, describe(in, f));
    }
    for (const FakeText& box : f.txtsetValue)
        FUZZ_CHECK(unchanged(box, before, f), describe(in, f));
}

void checkParamRead(const Input& in, const FakeForm& f, const Snapshot& before) {
    for (int row = 0; row < 3; ++row) {
        const FakeText& box = f.txtsetValue[row];
        if (row != in.paramIndex) {
            FUZZ_CHECK(unchanged(box, before, f), describe(in, f));
            continue;
        }
        const auto value = registerAt(in.reply, 3);
        if (!value) {
            FUZZ_CHECK(unchanged(box, before, f), describe(in, f));
            continue;
        }
        if (*value >= 12 && *value <= 15) {
            FUZZ_CHECK(box.text() == QString::number(1 << (*value - 12)), describe(in, f));
            continue;
        }
        FUZZ_CHECK(registerOf(box.text()) == *value, describe(in, f));
    }
    for (const FakeText& box : f.txtValue)
        FUZZ_CHECK(unchanged(box, before, f), describe(in, f));
}

void checkAddress(const Input& in, const FakeForm& f, const Snapshot& before) {
    if (in.reply.size() >= 4) {
        const QString address = QString::number(uint8_t(in.reply[3]));
        FUZZ_CHECK(f.txtSetID[0].text() == address, describe(in, f));
        FUZZ_CHECK(f.txtStationID.text() == address, describe(in, f));
    } else {
        FUZZ_CHECK(unchanged(f.txtSetID[0], before, f), describe(in, f));
        FUZZ_CHECK(unchanged(f.txtStationID, before, f), describe(in, f));
    }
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
    QObject::connect(&f.serial, &SerialControl::onComm, [&f] { MSComm1_OnComm(f.form); });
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
    const int16_t code = otherEvent ? in.eventCode : CommEventCode::Receive;
    f.serial.receive(in.reply); // no threshold armed: waits until the event below
    f.serial.raise(code);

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

    const bool received = !eventFails && code == CommEventCode::Receive;
    if (!received) {
        // Only counted: the waiting bytes stay, nothing is shown or lit.
        const auto all = Snapshot::texts(f);
        for (const FakeText* box : all)
            if (box != &f.lblErrCounter) FUZZ_CHECK(unchanged(*box, before, f), describe(in, f));
        FUZZ_CHECK(f.serial.buffered() == in.reply, describe(in, f));
        FUZZ_CHECK(f.lamp.history.isEmpty(), describe(in, f));
        return 0;
    }

    if (inputFails) in.reply.clear();
    FUZZ_CHECK(f.txtState.text().size() == 3 * in.reply.size(), describe(in, f));
    FUZZ_CHECK(f.txtState.text() == expectedLog(in.reply), describe(in, f));
    FUZZ_CHECK(f.serial.buffered().isEmpty(), describe(in, f));
    FUZZ_CHECK(f.lamp.history == QList<Lamp>{Lamp::Connected}, describe(in, f));

    if (in.cmdType == Query) checkQuery(in, f, before);
    if (in.cmdType == ParamRead) checkParamRead(in, f, before);
    if (in.cmdType == Address) checkAddress(in, f, before);
    if (in.cmdType != Query)
        for (const FakeText& box : f.txtValue)
            FUZZ_CHECK(unchanged(box, before, f), describe(in, f));
    if (in.cmdType != ParamRead)
        for (const FakeText& box : f.txtsetValue)
            FUZZ_CHECK(unchanged(box, before, f), describe(in, f));
    if (in.cmdType != Address) {
        FUZZ_CHECK(unchanged(f.txtSetID[0], before, f), describe(in, f));
        FUZZ_CHECK(unchanged(f.txtStationID, before, f), describe(in, f));
    }
    return 0;
}
