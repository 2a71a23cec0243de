/*
 * Carries values from the handlers' control interfaces to Qt widgets, either straight through or
 * by way of a FramePacer. With a pacer a new text, colour or lamp waits in an optional, the
 * getters prefer it to what the widget shows, and the scheduled callback writes it and empties the
 * optional. The timer adapter is not paced: it derives running or stopped from its interval, flag
 * and hold after a change to them.
 */
#include "widgetcontrols.h"

#include "framepacer.h"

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

PacedText::PacedText(QWidget* widget, int colorRole, FramePacer* pacer, bool asCount)
    : widget_(widget), colorRole_(colorRole), pacer_(pacer), asCount_(asCount) {}

// Both the signal connection and the pacer's callback hold a bare this, so they must end here; the
// widget and the pacer may live longer than the adapter.
PacedText::~PacedText() {
    QObject::disconnect(watch_);
    if (pacer_) pacer_->cancel(this);
}

QString PacedText::text() const {
    return text_ ? *text_ : widgetText();
}

void PacedText::setText(const QString& text) {
    if (!pacer_) {
        if (widgetText() != text) setWidgetText(text);
        return;
    }
    // Compared with the waiting text, not the widget's. With "A" in the widget and "B" waiting,
    // setting "A" replaces "B", and apply() then finds nothing to write.
    if (text == this->text()) return;
    text_ = text;
    schedule();
}

QRgb PacedText::shownColor() const {
    return widget_->palette().color(QPalette::ColorRole(colorRole_)).rgba();
}

void PacedText::setTextColor(QRgb color) {
    if (!pacer_) {
        if (shownColor() != color) setRoleColor(widget_, QPalette::ColorRole(colorRole_), color);
        return;
    }
    if (color == (color_ ? *color_ : shownColor())) return;
    color_ = color;
    schedule();
}

void PacedText::schedule() {
    if (asCount_)
        pacer_->scheduleCount(this, [this] { apply(); });
    else
        pacer_->schedule(this, [this] { apply(); });
}

void PacedText::apply() {
    // Writing the text raises textChanged at once, which lands in widgetChanged(). Without the
    // flag that would reset text_ while its content is still being passed to the widget.
    applying_ = true;
    if (text_ && widgetText() != *text_) setWidgetText(*text_);
    if (color_ && shownColor() != *color_)
        setRoleColor(widget_, QPalette::ColorRole(colorRole_), *color_);
    applying_ = false;
    // Cleared even when nothing was written: from here on text() reads the widget again.
    text_.reset();
    color_.reset();
}

// Only the text is dropped, a waiting colour stays. If "12" waits and the operator types 7 into an
// empty field, text() gives "7" and the frame leaves it alone.
void PacedText::widgetChanged() {
    if (!applying_) text_.reset();
}

LineEditText::LineEditText(QLineEdit* edit, FramePacer* pacer)
    : PacedText(edit, QPalette::Text, pacer), edit_(edit) {
    // Needed only with a pacer, since without one no text ever waits.
    if (pacer)
        watch_ = QObject::connect(edit, &QLineEdit::textChanged, [this] { widgetChanged(); });
}
QString LineEditText::widgetText() const {
    return edit_->text();
}
void LineEditText::setWidgetText(const QString& text) {
    edit_->setText(text);
}

PlainTextEditText::PlainTextEditText(QPlainTextEdit* edit, FramePacer* pacer)
    : PacedText(edit, QPalette::Text, pacer), edit_(edit) {
    if (pacer)
        watch_ = QObject::connect(edit, &QPlainTextEdit::textChanged, [this] { widgetChanged(); });
}
QString PlainTextEditText::widgetText() const {
    return edit_->toPlainText();
}
void PlainTextEditText::setWidgetText(const QString& text) {
    edit_->setPlainText(text);
}

// QLabel has no signal for a changed text, so nothing is watched here: a waiting caption
// overwrites one set directly on the label.
LabelText::LabelText(QLabel* label, FramePacer* pacer, Pace pace)
    : PacedText(label, QPalette::WindowText, pacer, pace == AsCount), label_(label) {}
QString LabelText::widgetText() const {
    return label_->text();
}
void LabelText::setWidgetText(const QString& text) {
    label_->setText(text);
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

LabelStatusLamp::LabelStatusLamp(QLabel* notConnected, QLabel* yellow, QLabel* connected,
                                 FramePacer* pacer)
    : notConnected_(notConnected), yellow_(yellow), connected_(connected), pacer_(pacer) {}

LabelStatusLamp::~LabelStatusLamp() {
    if (pacer_) pacer_->cancel(this);
}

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
    if (!pacer_) {
        if (frontImage() != lamp) image(lamp)->raise();
        return;
    }
    // The waiting lamp counts as the front one. With Connected on top and Yellow waiting, asking
    // for Connected replaces Yellow, and the callback then raises nothing.
    if (lamp == front()) return;
    waiting_ = lamp;
    pacer_->schedule(this, [this] {
        const Lamp lamp = *waiting_;
        waiting_.reset();
        if (frontImage() != lamp) image(lamp)->raise();
    });
}

Lamp LabelStatusLamp::front() const {
    return waiting_ ? *waiting_ : frontImage();
}

Lamp LabelStatusLamp::frontImage() const {
    // raise() moves a widget to the end of its parent's child list, which is the
    // painting order: the last of the three is the one on top.
    const QObjectList& siblings = notConnected_->parent()->children();
    // Searched from the end, so the first match is the topmost. Children in the order yellow,
    // connected, notConnected give NotConnected. The three labels must share one parent.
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
    // Worked out before interval_ is overwritten. Setting 1000 again while enabled restarts the
    // period but is not announced; a change while disabled is only stored.
    const bool change = interval_ != ms && enabled_;
    interval_ = ms;
    apply();
    if (change && wantedChanged) wantedChanged();
}

void QTimerPoll::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    apply();
    // With no positive interval the flag makes no difference to the ticks, so there is nothing to
    // announce.
    if (interval_ > 0 && wantedChanged) wantedChanged();
}

// Release goes through apply() too, so ticking resumes with a full period, not the rest of the
// interrupted one.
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
