#pragma once

// A one-shot timer of the client thread's event loop; the sockets use it as their connect timer.
//
// Thread affinity: client thread only (the thread that runs the loop), constructor and destructor
// included. Its lines go straight to standard output, not through the logger.

#include <chrono>
#include <functional>

#include <uv.h>

class MivoTimer {
public:
    explicit MivoTimer(uv_loop_t* loop);
    MivoTimer(uv_loop_t* loop, int timeoutSeconds);
    ~MivoTimer();
    MivoTimer(const MivoTimer&) = delete;
    MivoTimer& operator=(const MivoTimer&) = delete;

    void setTimeout(int seconds);
    // Arms the timer once. seconds 0 uses the stored time-out (nothing happens when that is 0 too);
    // a timer that is already running is left as it is.
    void start(void* userData, std::function<void(void*)> callback, int seconds);
    void startCb(void* userData, void (*callback)(void*), int seconds);
    // Arms the timer once for the given delay (the stored time-out is left alone); a delay of 0
    // or less, or a timer that is already running, does nothing.
    void startAfter(void* userData, std::function<void(void*)> callback, std::chrono::milliseconds delay);
    // Stops and closes a running timer.
    void cancel();
    // Closes a running timer (closing stops it). No caller; name kept from the interface, misspelt
    // on purpose.
    void destory();
    bool isRunning() const { return m_handle != nullptr; }

    // Creates a timer on the loop and starts it with the timer itself as user data. The caller
    // owns the returned timer.
    static MivoTimer* setTimeout(uv_loop_t* loop, std::function<void(void*)> callback, int seconds);

private:
    bool arm(int seconds);
    bool armFor(std::chrono::milliseconds delay);
    void closeHandle();
    static void onTimeout(uv_timer_t* handle);

    uv_loop_t* m_loop;
    int m_timeout{0};
    std::function<void(void*)> m_callback;
    uv_timer_t* m_handle{nullptr};
    void* m_userData{nullptr};
    void (*m_plainCallback)(void*){nullptr};
};
