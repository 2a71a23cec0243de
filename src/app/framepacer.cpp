#include "framepacer.h"

#include <algorithm>

FramePacer::FramePacer(QObject* parent, int frameMs, int countsMs)
    : QObject(parent), frameMs_(frameMs) {
    // A frame late by a few ms is harmless; a precise timer would only wake the thread more.
    for (QTimer* t : {&timer_, &countsTimer_}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::CoarseTimer);
    }
    countsTimer_.setInterval(countsMs);
    connect(&timer_, &QTimer::timeout, this, &FramePacer::applyFrame);
    connect(&countsTimer_, &QTimer::timeout, this, &FramePacer::countsDue);
    waiting_.reserve(16);
    counts_.reserve(8);
    applying_.reserve(16);
}

FramePacer::~FramePacer() = default;

void FramePacer::put(std::vector<Entry>& into, const void* key, std::function<void()> apply) {
    const auto same =
        std::find_if(into.begin(), into.end(), [key](const Entry& e) { return e.key == key; });
    if (same != into.end())
        same->apply = std::move(apply);
    else
        into.push_back({key, std::move(apply)});
}

void FramePacer::schedule(const void* key, std::function<void()> apply) {
    put(waiting_, key, std::move(apply));
    // The frame starts with its first change: later changes in it wait for the same apply.
    if (!timer_.isActive()) timer_.start(frameMs_);
}

void FramePacer::scheduleCount(const void* key, std::function<void()> apply) {
    put(counts_, key, std::move(apply));
    if (!countsTimer_.isActive()) countsTimer_.start();
}

void FramePacer::takeCounts() {
    for (Entry& e : counts_)
        put(waiting_, e.key, std::move(e.apply));
    counts_.clear();
}

void FramePacer::countsDue() {
    // A frame on its way takes the counts along. With none coming they go out at once: a
    // frame of their own could open just before a poll tick's request and close before its
    // reply, and show the request's half of the tick (the lamp, the cleared log) on its own.
    const bool frameComing = timer_.isActive();
    takeCounts();
    if (!frameComing) applyFrame();
}

void FramePacer::applySoon() {
    if (waiting_.empty()) return;
    if (sinceApplied_.isValid() && sinceApplied_.elapsed() < frameMs()) return;
    timer_.start(0);
}

void FramePacer::cancel(const void* key) {
    for (std::vector<Entry>* list : {&waiting_, &counts_})
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [key](const Entry& e) { return e.key == key; }),
                    list->end());
    if (waiting_.empty()) timer_.stop();
    if (counts_.empty()) countsTimer_.stop();
}

void FramePacer::flush() {
    countsTimer_.stop();
    takeCounts();
    applyFrame();
}

void FramePacer::applyFrame() {
    timer_.stop();
    if (waiting_.empty()) return;
    // An apply may schedule again (it then waits for the next frame) or cancel: work on a copy.
    applying_.swap(waiting_);
    for (Entry& e : applying_)
        e.apply();
    applying_.clear();
    ++frames_;
    sinceApplied_.start();
    emit applied();
}
