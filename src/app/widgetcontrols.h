#pragma once
// The window's widgets seen through the narrow control interfaces that the
// handlers use. Each adapter refers to a widget owned by the window.
//
// With a FramePacer the text controls and the lamp take a change at once (text(), front()
// and the colour read it back straight away) and bring it to the widget at the end of the
// frame, once, however many changes came in it. A change that leaves the control as it
// is (same text, same colour, the lamp already in front) touches nothing, so it neither
// lays out nor repaints. Without a pacer every change reaches the widget at once.
#include "controls.h"
#include <functional>

#include <QMetaObject>
#include <optional>

class FramePacer;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QWidget;

// What the text adapters share: the change waiting for the frame, and its apply.
class PacedText : public TextControl {
public:
    QString text() const override;
    void setText(const QString& text) override;
    void setTextColor(QRgb color) override;

protected:
    // asCount: the text is a count that changes with every reply; it reaches the widget at
    // most four times a second (FramePacer::scheduleCount).
    PacedText(QWidget* widget, int colorRole, FramePacer* pacer, bool asCount = false);
    ~PacedText() override;
    // Called when the widget's own text changed not through this adapter (the operator
    // typed, code set the widget directly): that is the newer text, so a change still
    // waiting for the frame is dropped.
    void widgetChanged();
    virtual QString widgetText() const = 0;
    virtual void setWidgetText(const QString& text) = 0;
    bool applying() const { return applying_; }
    QMetaObject::Connection watch_;

private:
    QRgb shownColor() const;
    void schedule();
    void apply();

    QWidget* widget_;
    int colorRole_; // QPalette::ColorRole
    FramePacer* pacer_;
    bool asCount_;
    std::optional<QString> text_;
    std::optional<QRgb> color_;
    bool applying_ = false;
};

class LineEditText : public PacedText {
public:
    explicit LineEditText(QLineEdit* edit, FramePacer* pacer = nullptr); // QPalette::Text

private:
    QString widgetText() const override;
    void setWidgetText(const QString& text) override;
    QLineEdit* edit_;
};

class PlainTextEditText : public PacedText {
public:
    explicit PlainTextEditText(QPlainTextEdit* edit, FramePacer* pacer = nullptr); // Text

private:
    QString widgetText() const override;
    void setWidgetText(const QString& text) override;
    QPlainTextEdit* edit_;
};

// A label's caption.
class LabelText : public PacedText {
public:
    enum Pace { EveryFrame, AsCount };
    explicit LabelText(QLabel* label, FramePacer* pacer = nullptr,
                       Pace pace = EveryFrame); // QPalette::WindowText

private:
    QString widgetText() const override;
    void setWidgetText(const QString& text) override;
    QLabel* label_;
};

// An editable combo box. Selecting from code does what the operator's choice does
// to the box (edit text follows the entry) but raises no Click: the caller runs
// the handler itself.
class ComboList : public ListControl {
public:
    explicit ComboList(QComboBox* combo) : combo_(combo) {}
    int count() const override;
    QString itemText(int index) const override;
    int currentIndex() const override;
    void setCurrentIndex(int index) override; // -1 clears the selection

private:
    QComboBox* combo_;
};

class WidgetPanel : public PanelControl {
public:
    explicit WidgetPanel(QWidget* widget) : widget_(widget) {}
    void setVisible(bool visible) override;

private:
    QWidget* widget_;
};

// Three sibling image labels stacked at one spot; the lamp shown is the one on
// top of the z-order, so front() reads the z-order itself.
class LabelStatusLamp : public StatusLamp {
public:
    LabelStatusLamp(QLabel* notConnected, QLabel* yellow, QLabel* connected,
                    FramePacer* pacer = nullptr);
    ~LabelStatusLamp() override;
    void bringToFront(Lamp lamp) override;
    Lamp front() const override; // the lamp waiting for the frame, if any

private:
    QLabel* image(Lamp lamp) const;
    Lamp frontImage() const;
    QLabel* notConnected_;
    QLabel* yellow_;
    QLabel* connected_;
    FramePacer* pacer_;
    std::optional<Lamp> waiting_;
};

// A QTimer with the enabled flag and interval of a classic form timer. A QTimer
// with interval 0 would fire on every pass of the event loop, so interval 0 (or
// below) means no ticks whatever the flag; enabled with a positive interval
// means running. Setting the interval while enabled restarts the period.
// Starts enabled with interval 0: no ticks.
class QTimerPoll : public PollTimer {
public:
    explicit QTimerPoll(QTimer* timer);
    void setInterval(int32_t ms) override;
    int32_t interval() const override { return interval_; }
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return enabled_; }
    // Held: the timer does not tick whatever the handlers set; enabled and interval are kept
    // and take effect again when released (another part has the line meanwhile).
    void setHeld(bool held);
    bool held() const { return held_; }
    // Called when whether the handlers want ticks, or their period, changes (not the hold).
    std::function<void()> wantedChanged;

private:
    void apply();
    QTimer* timer_;
    int32_t interval_ = 0;
    bool enabled_ = true;
    bool held_ = false;
};
