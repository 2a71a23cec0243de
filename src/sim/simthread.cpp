#include "simthread.h"

SimThread::SimThread(const SimConfig& config) : server_(new SimServer(config)) {
    thread_.setObjectName(QStringLiteral("virtual sensor"));
}

SimThread::~SimThread() {
    if (thread_.isRunning()) {
        // The server's descriptors, notifier and timers belong to the worker:
        // tear them down there, before the thread ends.
        QObject::connect(&thread_, &QThread::finished, server_, &QObject::deleteLater);
        thread_.quit();
        thread_.wait();
    } else {
        delete server_;
    }
}

bool SimThread::start(QString* error) {
    if (thread_.isRunning()) return true;
    if (!server_->start(error)) return false;
    devicePath_ = server_->devicePath();
    server_->moveToThread(&thread_);
    thread_.start();
    return true;
}
