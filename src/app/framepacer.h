#pragma once
// Applies the window's display changes at most once per frame.
//
// A poll tick changes the operator's area twice within a few milliseconds: on the request
// (lamp yellow, receive log cleared, counter) and on the reply (lamp green, log, value,
// counter). Applied to the widgets at once, each batch makes Qt lay the widgets out and
// repaint the window on the next turn of the event loop: two repaints a tick, and the
// request's repaint can fall just when the reply's bytes arrive and hold up their handling.
// The controls keep their new state at once, so handlers and tests read it back straight
// away, and hand the widget update to the pacer, which applies every change waiting at the
// end of the frame in one go: one layout and one repaint a frame, after the reply's handling
// instead of in its way. A person sees no more than the screen's refresh rate anyway.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

class FramePacer : public QObject {
    Q_OBJECT
public:
    static constexpr int FrameMs = 16;   // one frame at 60 Hz
    static constexpr int CountsMs = 250; // counters: four times a second is all anyone reads

    explicit FramePacer(QObject* parent = nullptr, int frameMs = FrameMs, int countsMs = CountsMs);
    ~FramePacer() override;

    // apply runs once at the end of the frame, however often the same key is scheduled
    // before then (the last apply given wins). The key's owner cancels before it goes away.
    void schedule(const void* key, std::function<void()> apply);
    // The same for a count that changes with every reply (transactions, events, the status
    // bar's summary): it waits until countsMs after its first change and then joins the frame
    // on its way, or goes out at once when none is, so a poll repaints the counters four times
    // a second instead of every tick.
    void scheduleCount(const void* key, std::function<void()> apply);
    void cancel(const void* key);
    // A transaction is done: what waits goes out at the end of this turn of the event loop
    // rather than at the frame's end, which would wake the thread once more only to paint.
    // Still no more than one apply a frame: a frame applied less than frameMs ago keeps its
    // timer.
    void applySoon();
    // Everything waiting, counts included, applied now.
    void flush();
    bool pending() const { return !waiting_.empty() || !counts_.empty(); }
    int frameMs() const { return frameMs_; }
    // Frames applied so far (a frame with nothing waiting is not counted).
    quint64 framesApplied() const { return frames_; }

signals:
    // After a frame's changes reached the widgets.
    void applied();

private:
    struct Entry {
        const void* key;
        std::function<void()> apply;
    };
    static void put(std::vector<Entry>& into, const void* key, std::function<void()> apply);
    void takeCounts(); // into the frame's list
    void countsDue();
    void applyFrame();

    std::vector<Entry> waiting_;
    std::vector<Entry> counts_;   // waiting for countsTimer_, then for the frame
    std::vector<Entry> applying_; // kept to reuse its storage from frame to frame
    int frameMs_;
    QTimer timer_;
    QTimer countsTimer_;
    QElapsedTimer sinceApplied_;
    quint64 frames_ = 0;
};
