/*
 * Wraps a PulseAudio context and the main loop that drives it. The loop has no thread of its own,
 * so replies and callbacks arrive only while the owner is inside connect, runUntil or iterate. A
 * failed construction is not reported until connect finds no context.
 */
#include "platform/pulse/pulse_connection.h"

#include <algorithm>

namespace zorva::pulse {

PulseConnection::PulseConnection(const char* clientName)
{
    m_mainloop = pa_mainloop_new();
    if (m_mainloop)
        m_context = pa_context_new(pa_mainloop_get_api(m_mainloop), clientName);
}

PulseConnection::~PulseConnection()
{
    // The context works through the loop's API, so it has to be released before the loop is freed.
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_mainloop)
        pa_mainloop_free(m_mainloop);
}

bool PulseConnection::connect(Clock::time_point deadline, std::string* error)
{
    if (!m_context) {
        *error = "no PulseAudio context";
        return false;
    }
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *error = lastError();
        return false;
    }
    bool ready = runUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
                          deadline);
    if (!ready)
        *error = pa_context_get_state(m_context) == PA_CONTEXT_READY ? "" : lastError();
    return ready;
}

bool PulseConnection::runUntil(const std::function<bool()>& done, Clock::time_point deadline)
{
    while (!done()) {
        pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // The wait is in microseconds and capped at 100 ms: with 2 s left it is 100000, with 30 ms
        // left 30000. The cap also keeps the value within int. The condition, context state and
        // deadline are checked again after each pass.
        if (pa_mainloop_prepare(m_mainloop, static_cast<int>(std::min<long>(left.count(), 100000))) < 0 ||
            pa_mainloop_poll(m_mainloop) < 0 || pa_mainloop_dispatch(m_mainloop) < 0)
            return false;
    }
    return true;
}

bool PulseConnection::iterate()
{
    return pa_mainloop_iterate(m_mainloop, 1, nullptr) >= 0;
}

void PulseConnection::wakeUp()
{
    pa_mainloop_wakeup(m_mainloop);
}

std::string PulseConnection::lastError() const
{
    int code = m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL;
    // A timeout leaves no error code in the context, so it gets a text of its own instead of
    // PulseAudio's text for success.
    if (code == PA_OK)
        return "connection ended or timed out";
    return pa_strerror(code);
}

} // namespace zorva::pulse
