#pragma once

// A timer of the client thread's loop that is armed and stopped again and again on one libuv
// handle, made once and closed when the timer goes: for a limit that is set and cleared with every
// message (the protoo client's request limit), where making and closing a handle each time, with
// the one-shot timer's lines on standard output, would cost more than the round trip it guards.
// It writes no lines.
//
// Thread affinity: client thread only (the thread that runs the loop): construction, every
// operation, destruction and the callback. It is destroyed while the loop still runs, so that
// libuv can close and release its handle.

#include <chrono>
#include <functional>

#include <uv.h>

class LoopTimer {
public:
    LoopTimer(uv_loop_t* loop, std::function<void()> onFired);
    ~LoopTimer();
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    // Arms the timer for the delay from now, replacing a running one; a delay of 0 or less stops it.
    void restart(std::chrono::milliseconds delay);
    void stop();
    bool isRunning() const;

private:
    static void onTimeout(uv_timer_t* handle);

    uv_timer_t* m_handle;
    std::function<void()> m_onFired;
};
