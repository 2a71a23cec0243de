#pragma once

#include <QString>

class QLabel;

// A label whose text changes often but whose width seldom does: counts, reply times. A label
// whose size follows its text lays its parent out again on every new text and repaints its
// neighbours. This one keeps a fixed size that only grows, so a new text repaints the label
// alone. It measures a text only when its shape changes, with every digit taken as the
// font's widest: "成功 17 / 错误 0" and "成功 42 / 错误 3" need the same room.
class SteadyLabel {
public:
    explicit SteadyLabel(QLabel* label);
    void setText(const QString& text);

private:
    QLabel* label_;
    QString shape_; // the text last measured, its digits replaced
};
