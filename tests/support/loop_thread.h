#pragma once

// A libuv loop on a thread of its own, standing in for the client thread in the socket, WebSocket
// and protoo tests.
//
// Thread affinity: run() and the destructor are called from the test's thread; the functions given
// to run() execute on the loop thread.

#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include <uv.h>

namespace zorva::test {

class LoopThread {
public:
    LoopThread();
    // Runs the loop until every handle made through it has closed, then ends the thread.
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    uv_loop_t* loop() { return &m_loop; }
    // Runs the function on the loop thread and waits for it to return.
    void run(std::function<void()> task);

private:
    static void onWake(uv_async_t* handle);

    uv_loop_t m_loop{};
    uv_async_t m_wake{};
    std::mutex m_mutex;
    std::list<std::function<void()>> m_tasks;
    bool m_stopping{false};
    std::thread m_thread;
};

} // namespace zorva::test
