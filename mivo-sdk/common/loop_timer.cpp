#include "common/loop_timer.h"

#include <utility>

namespace {

void releaseClosedHandle(uv_handle_t* handle)
{
    delete reinterpret_cast<uv_timer_t*>(handle);
}

} // namespace

LoopTimer::LoopTimer(uv_loop_t* loop, std::function<void()> onFired)
    : m_handle(new uv_timer_t), m_onFired(std::move(onFired))
{
    uv_timer_init(loop, m_handle);
    m_handle->data = this;
}

LoopTimer::~LoopTimer()
{
    // The handle outlives this object until libuv has closed it; it calls nobody meanwhile.
    uv_timer_stop(m_handle);
    m_handle->data = nullptr;
    uv_close(reinterpret_cast<uv_handle_t*>(m_handle), releaseClosedHandle);
}

void LoopTimer::restart(std::chrono::milliseconds delay)
{
    if (delay.count() <= 0) {
        stop();
        return;
    }
    // The loop's time was taken when this iteration began; a round trip later it may be stale.
    uv_update_time(m_handle->loop);
    uv_timer_start(m_handle, &LoopTimer::onTimeout, static_cast<uint64_t>(delay.count()), 0);
}

void LoopTimer::stop()
{
    uv_timer_stop(m_handle);
}

bool LoopTimer::isRunning() const
{
    return uv_is_active(reinterpret_cast<const uv_handle_t*>(m_handle)) != 0;
}

void LoopTimer::onTimeout(uv_timer_t* handle)
{
    auto* self = static_cast<LoopTimer*>(handle->data);
    if (self == nullptr || !self->m_onFired)
        return;
    // The callback may destroy this timer (its owner reacts to the time-out): run a copy.
    std::function<void()> fired = self->m_onFired;
    fired();
}
