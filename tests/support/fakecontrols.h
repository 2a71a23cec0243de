#pragma once
// In-memory controls for handler tests: a Form whose window is plain data.
#include "fakecommcontrol.h"
#include "form.h"
#include "protocol.h"

#include <QList>
#include <QStringList>
#include <memory>
#include <vector>

class FakeText : public TextControl {
public:
    explicit FakeText(const QString& initial = QString()) : text_(initial) {}
    QString text() const override { return text_; }
    void setText(const QString& text) override { text_ = text; }
    void setTextColor(QRgb color) override {
        color_ = color;
        colorSet = true;
    }
    QRgb color() const { return color_; }
    bool colorSet = false;

private:
    QString text_;
    QRgb color_ = 0xff123456; // any non-black start, so a black colouring shows
};

class FakeList : public ListControl {
public:
    explicit FakeList(QStringList items) : items_(std::move(items)) {}
    int count() const override { return items_.size(); }
    QString itemText(int index) const override { return items_.value(index); }
    int currentIndex() const override { return current_; }
    void setCurrentIndex(int index) override {
        current_ = index;
        ++selections;
    }
    int selections = 0;

private:
    QStringList items_;
    int current_ = -1;
};

class FakePanel : public PanelControl {
public:
    void setVisible(bool visible) override { this->visible = visible; }
    bool visible = true;
};

class FakeLamp : public StatusLamp {
public:
    void bringToFront(Lamp lamp) override {
        front_ = lamp;
        history << lamp;
    }
    Lamp front() const override { return front_; }
    QList<Lamp> history;

private:
    Lamp front_ = Lamp::NotConnected;
};

class FakeTimer : public PollTimer {
public:
    void setInterval(int32_t ms) override { interval_ = ms; }
    int32_t interval() const override { return interval_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }

private:
    int32_t interval_ = 0;
    bool enabled_ = true; // created enabled with interval 0: no ticks
};

struct RecordedMessage {
    QString text;
    MsgIcon icon;
    QString title;
};

// Records message boxes instead of blocking.
class RecordingMessageBoxes : public MessageBoxes {
public:
    void show(const QString& text, MsgIcon icon, const QString& title) override {
        messages.append({text, icon, title});
    }
    bool isOpen() const override { return open; }
    // The pretended open box (the last one shown) is closed when its text begins so.
    void dismiss(const QString& opening) override {
        dismissed << opening;
        if (open && !messages.isEmpty() && messages.last().text.startsWith(opening)) open = false;
    }
    QStringList texts() const {
        QStringList out;
        for (const auto& m : messages)
            out << m.text;
        return out;
    }
    QList<RecordedMessage> messages;
    bool open = false; // a test may pretend a box is open
    QStringList dismissed;
};

// The purpose the window's handler of a kind (CmdType) sends its request for: a parameter's
// row is the register the request reads or writes.
inline Purpose handlerPurpose(int16_t kind, const QByteArray& request) {
    const int reg =
        request.size() >= 4 ? (uint8_t(request.at(2)) << 8 | uint8_t(request.at(3))) : -1;
    switch (kind) {
    case Query:
        return {Purpose::Query, -1};
    case ParamRead:
        return {Purpose::ParamRead, reg - int(modbus::RegParamRead)};
    case ParamWrite:
        return {Purpose::ParamWrite, reg - int(modbus::RegScale)};
    case Address:
        return {Purpose::Address, -1};
    default:
        return {};
    }
}

// A Form with every control in memory, at the texts a new window shows after start-up
// (txtStationID already "1"), and a FakeCommControl.
struct FakeForm {
    FakeForm();
    // The port open and an earlier request still on show (its reply in txtState, its frame
    // in txtCommand), so a test sees what a command clears, replaces or leaves.
    void afterEarlierRequest();
    Form form;
    FakeCommControl serial;
    FakeText txtStationID{"1"}, txtFunID{"3"}, txtStartID{"0"}, txtDataLength{"2"},
        txtTimerSet{"1000"}, txtCommand, txtState, lblErrCounter{"0"}, lblCounter{"0"};
    FakeText txtValue[4] = {FakeText("0"), FakeText("0"), FakeText("0"), FakeText("0")};
    FakeText txtsetValue[3] = {FakeText("1.0000"), FakeText("0.00"), FakeText("1")};
    FakeText txtSetID[2] = {FakeText("1"), FakeText("1")};
    FakeList Combo1;
    FakeList Combo2{{"4800", "9600", "14400", "19200"}};
    FakePanel PictureShow;
    FakeLamp lamp;
    FakeTimer Timer2;
    RecordingMessageBoxes msgBox;
};
