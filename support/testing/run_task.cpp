/*
 * Polls a condition while running the thread's Qt events. The condition is tested before the
 * deadline, so one already true succeeds with any timeout.
 */
#include "support/testing/run_task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace orvane::test {

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace orvane::test
