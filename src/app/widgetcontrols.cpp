#include "widgetcontrols.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

namespace {
void setRoleColor(QWidget* w, QPalette::ColorRole role, QRgb color) {
    QPalette pal = w->palette();
    pal.setColor(role, QColor::fromRgb(color));
    w->setPalette(pal);
}
} // namespace

QString LineEditText::text() const {
    return edit_->text();
}
void LineEditText::setText(const QString& text) {
    edit_->setText(text);
}
void LineEditText::setTextColor(QRgb color) {
    setRoleColor(edit_, QPalette::Text, color);
}

QString PlainTextEditText::text() const {
    return edit_->toPlainText();
}
void PlainTextEditText::setText(const QString& text) {
    edit_->setPlainText(text);
}
void PlainTextEditText::setTextColor(QRgb color) {
    setRoleColor(edit_, QPalette::Text, color);
}

QString LabelText::text() const {
    return label_->text();
}
void LabelText::setText(const QString& text) {
    label_->setText(text);
}
void LabelText::setTextColor(QRgb color) {
    setRoleColor(label_, QPalette::WindowText, color);
}

int ComboList::count() const {
    return combo_->count();
}
QString ComboList::itemText(int index) const {
    return combo_->itemText(index);
}
int ComboList::currentIndex() const {
    return combo_->currentIndex();
}
void ComboList::setCurrentIndex(int index) {
    combo_->setCurrentIndex(index);
}

void WidgetPanel::setVisible(bool visible) {
    widget_->setVisible(visible);
}

LabelStatusLamp::LabelStatusLamp(QLabel* notConnected, QLabel* yellow, QLabel* connected)
    : notConnected_(notConnected), yellow_(yellow), connected_(connected) {}

QLabel* LabelStatusLamp::image(Lamp lamp) const {
    switch (lamp) {
    case Lamp::NotConnected:
        return notConnected_;
    case Lamp::Yellow:
        return yellow_;
    case Lamp::Connected:
        break;
    }
    return connected_;
}

void LabelStatusLamp::bringToFront(Lamp lamp) {
    image(lamp)->raise();
}

Lamp LabelStatusLamp::front() const {
    // raise() moves a widget to the end of its parent's child list, which is the
    // painting order: the last of the three is the one on top.
    const QObjectList& siblings = notConnected_->parent()->children();
    for (auto it = siblings.crbegin(); it != siblings.crend(); ++it) {
        if (*it == notConnected_) return Lamp::NotConnected;
        if (*it == yellow_) return Lamp::Yellow;
        if (*it == connected_) return Lamp::Connected;
    }
    return Lamp::NotConnected;
}

QTimerPoll::QTimerPoll(QTimer* timer) : timer_(timer) {
    apply();
}

void QTimerPoll::setInterval(int32_t ms) {
    interval_ = ms;
    apply();
}

void QTimerPoll::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    apply();
}

void QTimerPoll::setHeld(bool held) {
    if (held == held_) return;
    held_ = held;
    apply();
}

void QTimerPoll::apply() {
    if (enabled_ && interval_ > 0 && !held_)
        timer_->start(interval_); // restarts a running timer at the new period
    else
        timer_->stop();
}
