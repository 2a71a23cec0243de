#pragma once
// The window's widgets seen through the narrow control interfaces that the
// handlers use. Each adapter refers to a widget owned by the window.
#include "controls.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QWidget;

class LineEditText : public TextControl {
public:
    explicit LineEditText(QLineEdit* edit) : edit_(edit) {}
    QString text() const override;
    void setText(const QString& text) override;
    void setTextColor(QRgb color) override; // QPalette::Text

private:
    QLineEdit* edit_;
};

class PlainTextEditText : public TextControl {
public:
    explicit PlainTextEditText(QPlainTextEdit* edit) : edit_(edit) {}
    QString text() const override;
    void setText(const QString& text) override;
    void setTextColor(QRgb color) override; // QPalette::Text

private:
    QPlainTextEdit* edit_;
};

// A label's caption.
class LabelText : public TextControl {
public:
    explicit LabelText(QLabel* label) : label_(label) {}
    QString text() const override;
    void setText(const QString& text) override;
    void setTextColor(QRgb color) override; // QPalette::WindowText

private:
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
    LabelStatusLamp(QLabel* notConnected, QLabel* yellow, QLabel* connected);
    void bringToFront(Lamp lamp) override;
    Lamp front() const override;

private:
    QLabel* image(Lamp lamp) const;
    QLabel* notConnected_;
    QLabel* yellow_;
    QLabel* connected_;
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

private:
    void apply();
    QTimer* timer_;
    int32_t interval_ = 0;
    bool enabled_ = true;
    bool held_ = false;
};
