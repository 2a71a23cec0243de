#include "framepacer.h"

#include <algorithm>

FramePacer::FramePacer(QObject* parent, int frameMs) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setInterval(frameMs);
    // A frame late by a few ms is harmless; a precise timer would only wake the thread more.
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &FramePacer::flush);
    waiting_.reserve(16);
    applying_.reserve(16);
}

FramePacer::~FramePacer() = default;

void FramePacer::schedule(const void* key, std::function<void()> apply) {
    const auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                   [key](const Entry& e) { return e.key == key; });
    if (same != waiting_.end()) {
        same->apply = std::move(apply);
        return;
    }
    waiting_.push_back({key, std::move(apply)});
    // The frame starts with its first change: later changes in it wait for the same apply.
    if (!timer_.isActive()) timer_.start();
}

void FramePacer::cancel(const void* key) {
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [key](const Entry& e) { return e.key == key; }),
                   waiting_.end());
    if (waiting_.empty()) timer_.stop();
}

void FramePacer::flush() {
    timer_.stop();
    if (waiting_.empty()) return;
    // An apply may schedule again (it then waits for the next frame) or cancel: work on a copy.
    applying_.swap(waiting_);
    for (Entry& e : applying_)
        e.apply();
    applying_.clear();
    ++frames_;
    emit applied();
}
