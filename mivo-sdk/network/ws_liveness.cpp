#include "network/ws_liveness.h"

#include <utility>

#include "common/mivo_timer.h"

WSLiveness::WSLiveness(uv_loop_t* loop) : m_loop(loop) {}

WSLiveness::~WSLiveness()
{
    stop();
}

void WSLiveness::start(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongTimeout,
                       std::function<void()> sendPing, std::function<void()> onSilent)
{
    stop();
    if (pingInterval.count() <= 0)
        return;
    m_intervalMs = static_cast<uint64_t>(pingInterval.count());
    m_timeoutMs = static_cast<uint64_t>(pongTimeout.count() > 0 ? pongTimeout.count() : pingInterval.count());
    m_sendPing = std::move(sendPing);
    m_onSilent = std::move(onSilent);
    m_watching = true;
    uv_update_time(m_loop);
    m_lastHeard = uv_now(m_loop);
    m_pingSentAt = 0;
    armFor(m_intervalMs);
}

void WSLiveness::heard()
{
    if (m_watching)
        m_lastHeard = uv_now(m_loop);
}

void WSLiveness::stop()
{
    m_watching = false;
    if (m_timer)
        m_timer->cancel();
}

void WSLiveness::armFor(uint64_t delayMs)
{
    if (!m_timer)
        m_timer = std::make_unique<MivoTimer>(m_loop);
    m_timer->startAfter(
        this, [](void* self) { static_cast<WSLiveness*>(self)->onTimer(); },
        std::chrono::milliseconds(delayMs > 0 ? delayMs : 1));
}

void WSLiveness::onTimer()
{
    if (!m_watching)
        return;
    const uint64_t now = uv_now(m_loop);
    if (m_pingSentAt != 0) {
        if (m_lastHeard >= m_pingSentAt) {
            // The server answered (or said something): back to idle watching.
            m_pingSentAt = 0;
        } else if (now - m_pingSentAt >= m_timeoutMs) {
            stop();
            if (m_onSilent)
                m_onSilent();
            return;
        } else {
            armFor(m_pingSentAt + m_timeoutMs - now);
            return;
        }
    }
    const uint64_t quiet = now - m_lastHeard;
    if (quiet < m_intervalMs) {
        armFor(m_intervalMs - quiet);
        return;
    }
    m_pingSentAt = now;
    if (m_sendPing)
        m_sendPing();
    if (m_watching)
        armFor(m_timeoutMs);
}
