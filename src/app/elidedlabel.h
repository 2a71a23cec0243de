#pragma once
// A one-line label that shows as much of its text as its width allows, cut in the middle with
// "…" (a file name keeps its start and its ending), where a plain label would cut the end off
// or push its neighbours out of a crowded status bar. text() is what is shown; fullText() is
// the whole.
#include <QLabel>

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return full_; }

    QSize sizeHint() const override;        // the whole text
    QSize minimumSizeHint() const override; // a few characters around the "…"

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};
