// Runs a callback once after a delay on a uv loop, with a new handle for each arming. The start
// functions all go through armFor, which refuses while m_handle is set, so a non-null m_handle
// means the timer is running. Cancelling and firing both end in closeHandle, which detaches the
// handle and leaves its memory to libuv's close callback.
#define MSC_CLASS "mivo_timer"

#include "common/mivo_timer.h"

#include <cstdio>
#include <utility>

#include <mediasoupclient/Logger.hpp>

namespace {

void printLine(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

void releaseClosedHandle(uv_handle_t* handle)
{
    delete reinterpret_cast<uv_timer_t*>(handle);
}

} // namespace

MivoTimer::MivoTimer(uv_loop_t* loop) : m_loop(loop) {}

MivoTimer::MivoTimer(uv_loop_t* loop, int timeoutSeconds) : m_loop(loop), m_timeout(timeoutSeconds) {}

MivoTimer::~MivoTimer()
{
    cancel();
    m_callback = nullptr;
}

void MivoTimer::setTimeout(int seconds)
{
    m_timeout = seconds;
}

void MivoTimer::start(void* userData, std::function<void(void*)> callback, int seconds)
{
    // A refused start returns before the members are touched, so a running timer keeps its
    // callback and user data.
    if (!arm(seconds))
        return;
    m_userData = userData;
    m_callback = std::move(callback);
    m_plainCallback = nullptr;
}

void MivoTimer::startCb(void* userData, void (*callback)(void*), int seconds)
{
    if (!arm(seconds))
        return;
    m_userData = userData;
    m_plainCallback = callback;
    m_callback = nullptr;
}

void MivoTimer::startAfter(void* userData, std::function<void(void*)> callback, std::chrono::milliseconds delay)
{
    if (!armFor(delay))
        return;
    m_userData = userData;
    m_callback = std::move(callback);
    m_plainCallback = nullptr;
}

bool MivoTimer::arm(int seconds)
{
    // A non-zero argument replaces the stored time-out even if the timer is running and the start
    // is then refused.
    if (seconds != 0)
        m_timeout = seconds;
    if (m_timeout <= 0)
        return false;
    return armFor(std::chrono::seconds(m_timeout));
}

bool MivoTimer::armFor(std::chrono::milliseconds delay)
{
    if (delay.count() <= 0 || m_handle != nullptr)
        return false;
    // The loop caches its time; without the refresh the delay would count from an older moment and
    // end early.
    uv_update_time(m_loop);
    m_handle = new uv_timer_t;
    uv_timer_init(m_loop, m_handle);
    m_handle->data = this;
    uv_timer_start(m_handle, &MivoTimer::onTimeout, static_cast<uint64_t>(delay.count()), 0);
    printLine("timer start ");
    return true;
}

void MivoTimer::cancel()
{
    if (m_handle == nullptr)
        return;
    printLine("timer cancel ");
    uv_timer_stop(m_handle);
    closeHandle();
}

void MivoTimer::destory()
{
    closeHandle();
}

void MivoTimer::closeHandle()
{
    if (m_handle == nullptr)
        return;
    printLine("timer destory ");
    m_handle->data = nullptr;
    uv_close(reinterpret_cast<uv_handle_t*>(m_handle), releaseClosedHandle);
    m_handle = nullptr;
}

void MivoTimer::onTimeout(uv_timer_t* handle)
{
    auto* self = static_cast<MivoTimer*>(handle->data);
    if (self == nullptr)
        return;
    printLine("timer timeout ");
    // Closed before the callback runs, which clears m_handle, so the callback can start this timer
    // again.
    self->closeHandle();
    // A callback may destroy this timer (its owner reacts to the time-out): run copies.
    void* userData = self->m_userData;
    auto plainCallback = self->m_plainCallback;
    auto callback = self->m_callback;
    if (plainCallback)
        plainCallback(userData);
    if (callback)
        callback(userData);
}

MivoTimer* MivoTimer::setTimeout(uv_loop_t* loop, std::function<void(void*)> callback, int seconds)
{
    MSC_DEBUG("setTimeout");
    auto* timer = new MivoTimer(loop);
    // With seconds of 0 or less nothing is armed, but the caller still gets a timer to delete.
    timer->start(timer, std::move(callback), seconds);
    return timer;
}
