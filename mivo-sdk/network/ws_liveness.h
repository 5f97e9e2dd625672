#pragma once

// Keeps watch over an open WebSocket: after an interval in which nothing came from the server it
// asks for a ping, and when nothing at all (a pong or any other frame) has come a time limit
// after that ping, it declares the link dead. Arrivals only note the time, so a busy connection
// costs nothing.
//
// Thread affinity: client thread only, like the WebSocket that owns it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <uv.h>

class MivoTimer;

class WSLiveness {
public:
    explicit WSLiveness(uv_loop_t* loop);
    ~WSLiveness();
    WSLiveness(const WSLiveness&) = delete;
    WSLiveness& operator=(const WSLiveness&) = delete;

    // Starts watching (counting from now). sendPing is asked for a ping, onSilent told that the
    // link is dead (watching has stopped by then). An interval of 0 means no watch.
    void start(std::chrono::milliseconds pingInterval, std::chrono::milliseconds pongTimeout,
               std::function<void()> sendPing, std::function<void()> onSilent);
    // Something came from the server.
    void heard();
    void stop();
    bool isWatching() const { return m_watching; }

private:
    void armFor(uint64_t delayMs);
    void onTimer();

    uv_loop_t* m_loop;
    std::unique_ptr<MivoTimer> m_timer;
    std::function<void()> m_sendPing;
    std::function<void()> m_onSilent;
    uint64_t m_intervalMs{0};
    uint64_t m_timeoutMs{0};
    uint64_t m_lastHeard{0};
    // When the outstanding ping went out; 0 while none is outstanding.
    uint64_t m_pingSentAt{0};
    bool m_watching{false};
};
