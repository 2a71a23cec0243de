#pragma once
// A thin straight line drawn across its own rectangle from the top-right to the
// bottom-left corner, in the text colour; it stands between the two counters.
#include <QWidget>

class SlantLine : public QWidget {
    Q_OBJECT
public:
    explicit SlantLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
