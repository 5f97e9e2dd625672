#pragma once

// Keeps the client thread's loop polling its sockets without sleeping for a short window after
// each call of keepAwake(). A thread asleep in the kernel takes tens of microseconds to wake on a
// loaded machine, often more than a loopback round trip itself: while a request is on the wire
// and just after its response, the loop stays awake, so that the response and the next request
// posted from another thread are taken at once. Past the window the loop sleeps as before; the
// cost is at most one window of one core's time per request.
//
// Built on an idle handle: while it is active, libuv polls with a zero time-out. Writes no lines.
//
// Thread affinity: client thread only (the thread that runs the loop): construction, every
// operation and destruction. It is destroyed while the loop still runs, so that libuv can close
// and release its handle.

#include <chrono>
#include <cstdint>

#include <uv.h>

class LoopBusyPoll {
public:
    // A window of 0 or less never keeps the loop awake.
    LoopBusyPoll(uv_loop_t* loop, std::chrono::microseconds window);
    ~LoopBusyPoll();
    LoopBusyPoll(const LoopBusyPoll&) = delete;
    LoopBusyPoll& operator=(const LoopBusyPoll&) = delete;

    // The loop polls without sleeping until the window has passed from now.
    void keepAwake();
    bool isAwake() const;

private:
    static void onIdle(uv_idle_t* handle);

    uv_idle_t* m_handle;
    uint64_t m_windowNs;
    uint64_t m_until{0};
};
