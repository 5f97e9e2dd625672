#pragma once

// Keeps the client thread's loop polling its sockets without sleeping for a short window after
// each call of keepAwake(). A thread asleep in the kernel takes tens of microseconds to wake on a
// loaded machine, often more than a loopback round trip itself: while a request is on the wire
// and just after its response, the loop stays awake, so that the response and the next request
// posted from another thread are taken at once. Past the window the loop sleeps as before; the
// cost is at most one window of one core's time per request. It pays only while that core would
// otherwise be idle: a loop that polls on a machine whose cores are all taken keeps them from the
// threads it waits for (the server's, the blocking caller's). The poller therefore stays awake
// only while the given check says so (e.g. that cores are idle), asked at each keepAwake.
//
// Built on an idle handle: while it is active, libuv polls with a zero time-out. Writes no lines.
//
// Thread affinity: client thread only (the thread that runs the loop): construction, every
// operation and destruction. It is destroyed while the loop still runs, so that libuv can close
// and release its handle.

#include <chrono>
#include <cstdint>
#include <functional>

#include <uv.h>

class LoopBusyPoll {
public:
    // A window of 0 or less never keeps the loop awake; neither does keepAwake while pays
    // answers false. Without a check, it always pays.
    LoopBusyPoll(uv_loop_t* loop, std::chrono::microseconds window, std::function<bool()> pays = nullptr);
    ~LoopBusyPoll();
    LoopBusyPoll(const LoopBusyPoll&) = delete;
    LoopBusyPoll& operator=(const LoopBusyPoll&) = delete;

    // The loop polls without sleeping until the window has passed from now, if polling pays now;
    // otherwise it sleeps as soon as a window started before has passed.
    void keepAwake();
    bool isAwake() const;

private:
    static void onIdle(uv_idle_t* handle);

    uv_idle_t* m_handle;
    uint64_t m_windowNs;
    std::function<bool()> m_pays;
    uint64_t m_until{0};
};
