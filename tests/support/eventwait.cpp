/*
 * A 1 ms timer in a nested event loop rechecks the condition, which is evaluated once more at the
 * end, so it must be repeatable.
 */
#include "eventwait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    if (condition()) return true;
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || deadline.hasExpired()) loop.quit();
    });
    check.start(1);
    loop.exec();
    return condition();
}
