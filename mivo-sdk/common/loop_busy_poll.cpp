/*
 * Holds an idle handle active on a uv loop until a deadline, so that the loop polls without
 * sleeping. keepAwake sets the deadline and starts the handle if needed; onIdle runs once per loop
 * iteration and stops the handle when the deadline has passed.
 */
#include "common/loop_busy_poll.h"

#include <utility>

namespace {

void releaseClosedHandle(uv_handle_t* handle)
{
    delete reinterpret_cast<uv_idle_t*>(handle);
}

} // namespace

LoopBusyPoll::LoopBusyPoll(uv_loop_t* loop, std::chrono::microseconds window, std::function<bool()> pays)
    : m_handle(new uv_idle_t),
      m_windowNs(window.count() > 0 ? static_cast<uint64_t>(window.count()) * 1000 : 0),
      m_pays(std::move(pays))
{
    uv_idle_init(loop, m_handle);
    m_handle->data = this;
}

LoopBusyPoll::~LoopBusyPoll()
{
    // The handle outlives this object until libuv has closed it; it calls nobody meanwhile.
    uv_idle_stop(m_handle);
    m_handle->data = nullptr;
    uv_close(reinterpret_cast<uv_handle_t*>(m_handle), releaseClosedHandle);
}

void LoopBusyPoll::keepAwake()
{
    if (m_windowNs == 0 || (m_pays && !m_pays())) {
        return;
    }
    // A call inside a running window only moves the deadline: with a window of 200 us, calls at 0
    // and 150 keep the loop awake until 350.
    m_until = uv_hrtime() + m_windowNs;
    if (!isAwake()) {
        uv_idle_start(m_handle, &LoopBusyPoll::onIdle);
    }
}

bool LoopBusyPoll::isAwake() const
{
    return uv_is_active(reinterpret_cast<const uv_handle_t*>(m_handle)) != 0;
}

void LoopBusyPoll::onIdle(uv_idle_t* handle)
{
    auto* self = static_cast<LoopBusyPoll*>(handle->data);
    if (self == nullptr || uv_hrtime() >= self->m_until) {
        uv_idle_stop(handle);
    }
}
