#include "sleep_util.h"

SleepUtil::SleepUtil(std::function<void()> callback, int milliseconds)
    : callback(std::move(callback)), milliseconds(milliseconds)
{
}

void SleepUtil::msleep(unsigned long milliseconds, std::function<void()> callback)
{
    auto* sleeper = new SleepUtil(std::move(callback), static_cast<int>(milliseconds));
    // Deleted by the starting thread's event loop once run() has returned and the thread ended.
    QObject::connect(sleeper, &QThread::finished, sleeper, &QObject::deleteLater);
    sleeper->start(QThread::InheritPriority);
}

void SleepUtil::run()
{
    QThread::msleep(static_cast<unsigned long>(milliseconds));
    if (callback)
        callback();
}
