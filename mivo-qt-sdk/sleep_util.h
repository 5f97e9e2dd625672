#pragma once

// A one-shot callback on a thread of its own after a delay. msleep returns at once; the object
// deletes itself, in the event loop of the thread that started it, once its thread has finished,
// so that thread needs a running Qt event loop.
//
// Thread affinity: created on any thread that runs a Qt event loop; the callback runs on the
// SleepUtil's own thread.

#include <QThread>

#include <functional>

class SleepUtil : public QThread {
public:
    SleepUtil(std::function<void()> callback, int milliseconds);

    static void msleep(unsigned long milliseconds, std::function<void()> callback);

protected:
    void run() override;

private:
    std::function<void()> callback;
    int milliseconds;
};
