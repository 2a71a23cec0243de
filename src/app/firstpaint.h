#pragma once
// What a window's first screen does not need waits for its first paint, so the window comes up
// sooner: work handed in runs once the first paint is done (at once when it is). A window that
// gets no paint (never exposed) runs it a second after it was first shown.
#include <QObject>
#include <functional>
#include <vector>

class QWidget;

class FirstPaint : public QObject {
    Q_OBJECT
public:
    static constexpr int WaitMs = 1000;
    // Watches `window` (its parent too) from now on.
    explicit FirstPaint(QWidget* window);

    void then(std::function<void()> work);
    bool done() const { return ran_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run();

    bool shown_ = false;
    bool paintSeen_ = false; // the first paint came; the work after it is queued
    bool ran_ = false;
    std::vector<std::function<void()>> work_;
};
