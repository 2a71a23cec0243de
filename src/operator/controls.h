#pragma once
// The narrow view of the window that handlers work through. The main window
// implements it with widgets; nothing below the app layer knows a widget class.
#include <QRgb>
#include <QString>
#include <cstdint>
#include <map>

// A text box or a label: text (caption) and text colour.
class TextControl {
public:
    virtual ~TextControl() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
    virtual void setTextColor(QRgb color) = 0;
};

// A combo box with an editable field and a list.
class ListControl {
public:
    virtual ~ListControl() = default;
    virtual int count() const = 0;
    virtual QString itemText(int index) const = 0;
    virtual int currentIndex() const = 0; // -1: no entry selected
    virtual void setCurrentIndex(int index) = 0;
};

class PanelControl {
public:
    virtual ~PanelControl() = default;
    virtual void setVisible(bool visible) = 0;
};

enum class Lamp { NotConnected, Yellow, Connected };

// Three stacked images; showing a lamp brings its image to the front.
class StatusLamp {
public:
    virtual ~StatusLamp() = default;
    virtual void bringToFront(Lamp lamp) = 0;
    virtual Lamp front() const = 0;
};

// Interval 0 means no ticks, whatever the enabled flag says.
class PollTimer {
public:
    virtual ~PollTimer() = default;
    virtual void setInterval(int32_t ms) = 0;
    virtual int32_t interval() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

enum class MsgIcon { None, Warning, Critical };

// Modal message boxes with one OK button. An empty title means the program's title.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void show(const QString& text, MsgIcon icon = MsgIcon::None,
                      const QString& title = QString()) = 0;
    // True while a box is open (its nested event loop may run other handlers).
    virtual bool isOpen() const = 0;
    // Closes the open boxes whose text begins with opening: boxes about a state that is over
    // (a lost port that is back), which the operator need not close any more.
    virtual void dismiss(const QString& opening) = 0;
};

// A control array addressed by index; an index without a member gives nullptr.
template <class T> class ControlArray {
public:
    void set(int index, T* control) { members_[index] = control; }
    T* at(int index) const {
        const auto it = members_.find(index);
        return it == members_.end() ? nullptr : it->second;
    }

private:
    std::map<int, T*> members_;
};

// Every control a handler touches, by its name in the window.
struct Controls {
    TextControl* txtStationID = nullptr;
    TextControl* txtFunID = nullptr;
    TextControl* txtStartID = nullptr;
    TextControl* txtDataLength = nullptr;
    TextControl* txtTimerSet = nullptr;
    TextControl* txtCommand = nullptr;
    TextControl* txtState = nullptr;
    TextControl* lblErrCounter = nullptr;
    TextControl* lblCounter = nullptr;
    ControlArray<TextControl> txtValue;    // 0..3
    ControlArray<TextControl> txtsetValue; // 0..2
    ControlArray<TextControl> txtSetID;    // 0, 1
    ListControl* Combo1 = nullptr;         // port list
    ListControl* Combo2 = nullptr;         // baud list
    PanelControl* PictureShow = nullptr;
    StatusLamp* lamp = nullptr;
    PollTimer* Timer2 = nullptr;
    MessageBoxes* msgBox = nullptr;
};
