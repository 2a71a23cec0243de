#pragma once
// The virtual sensor served from a thread of its own, so that a busy or blocked
// window thread never delays its replies.
#include "simserver.h"

#include <QThread>

class SimThread {
public:
    explicit SimThread(const SimConfig& config = {});
    ~SimThread(); // stops the server, removes its link, joins the thread

    SimThread(const SimThread&) = delete;
    SimThread& operator=(const SimThread&) = delete;

    // Opens the pseudo-terminal in the calling thread (no waiting on the worker),
    // then hands the server to the worker thread.
    bool start(QString* error = nullptr);

    // Lives in the worker thread: use its thread-safe members, signals with queued
    // connections, or QMetaObject::invokeMethod.
    SimServer* server() const { return server_; }
    QString devicePath() const { return devicePath_; }

private:
    QThread thread_;
    SimServer* server_;
    QString devicePath_;
};
