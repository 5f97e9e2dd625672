/*
 * Runs a libuv loop on its own thread and passes it functions from outside. run() queues a task,
 * wakes the loop through an async handle and blocks until onWake() has executed it. The queue and
 * the stop flag are shared under a mutex. That same handle keeps the loop alive while idle, and
 * closing it lets the thread end.
 */
#include "loop_thread.h"

#include <csignal>
#include <future>
#include <stdexcept>

namespace zorva::test {

LoopThread::LoopThread()
{
    if (uv_loop_init(&m_loop) != 0)
        throw std::runtime_error("uv_loop_init failed");
    m_wake.data = this;
    // Set up before the thread starts: of libuv's calls, uv_async_send is the one meant for use
    // from other threads.
    uv_async_init(&m_loop, &m_wake, &LoopThread::onWake);
    m_thread = std::thread([this] {
        // As on the client thread: writes to a reset connection fail with EPIPE instead of
        // ending the process.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        uv_run(&m_loop, UV_RUN_DEFAULT);
    });
}

LoopThread::~LoopThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    uv_async_send(&m_wake);
    m_thread.join();
    // Comes after the join, since a loop can be closed once it no longer runs and has no open
    // handles.
    uv_loop_close(&m_loop);
}

void LoopThread::run(std::function<void()> task)
{
    std::promise<void> done;
    auto finished = done.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Capturing by reference works because run() does not return before the task is done.
        // Called on the loop thread, it would wait for itself.
        m_tasks.push_back([&task, &done] {
            task();
            done.set_value();
        });
    }
    uv_async_send(&m_wake);
    finished.wait();
}

void LoopThread::onWake(uv_async_t* handle)
{
    auto* self = static_cast<LoopThread*>(handle->data);
    // libuv may merge several sends into one callback, so the queue is emptied here. Tasks run
    // outside the lock, and stopping takes effect once none is left.
    for (;;) {
        std::function<void()> task;
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            stopping = self->m_stopping;
            if (!self->m_tasks.empty()) {
                task = std::move(self->m_tasks.front());
                self->m_tasks.pop_front();
            }
        }
        if (!task) {
            // Closing the wake-up handle lets the loop end once the sockets' handles have closed.
            if (stopping && !uv_is_closing(reinterpret_cast<uv_handle_t*>(handle)))
                uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
            return;
        }
        task();
    }
}

} // namespace zorva::test
