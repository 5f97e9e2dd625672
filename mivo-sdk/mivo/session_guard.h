#pragma once

// Tells work that runs on another thread (reply handlers on the client thread, records on the
// media thread) whether the session that posted it still exists, and lets the session's
// destructor wait until no such work is running.
//
// Thread affinity: any thread. enter/leave pair up through SessionGuard::Scope.

#include <condition_variable>
#include <memory>
#include <mutex>

class SessionGuard {
public:
    // Holds the session alive for one piece of work; false when the session is going away.
    class Scope {
    public:
        explicit Scope(const std::shared_ptr<SessionGuard>& guard) : m_guard(guard)
        {
            m_entered = m_guard && m_guard->enter();
        }
        ~Scope()
        {
            if (m_entered)
                m_guard->leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        explicit operator bool() const { return m_entered; }

    private:
        std::shared_ptr<SessionGuard> m_guard;
        bool m_entered{false};
    };

    // Refuses new work from now on.
    void close()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_alive = false;
    }
    // Waits until the work that entered before close() has left.
    void waitIdle()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_idle.wait(hold, [this] { return m_active == 0; });
    }
    bool alive() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_alive;
    }

private:
    bool enter()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_alive)
            return false;
        ++m_active;
        return true;
    }
    void leave()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (--m_active == 0)
            m_idle.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_alive{true};
    int m_active{0};
};
