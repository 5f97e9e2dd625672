/*
 * Hands one outcome and its text from the settling thread to the waiting one. The atomic serves
 * the spinning phase, and the mutex with the condition variable serves the sleeping phase.
 */
#include "network/blocking_reply.h"

namespace {

// Steady-clock reads are spaced this many spins apart.
constexpr int kSpinsPerClockRead = 64;

inline void relaxCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void BlockingReply::settle(Outcome outcome, std::string text)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Relaxed order is enough here, since outcomes are stored only under this mutex.
        if (m_outcome.load(std::memory_order_relaxed) != Outcome::Pending) {
            return;
        }
        m_text = std::move(text);
        m_outcome.store(outcome, std::memory_order_release);
    }
    // Notified after unlocking, so the woken thread can take the mutex at once.
    m_settled.notify_one();
}

BlockingReply::Outcome BlockingReply::wait(std::chrono::microseconds spin)
{
    if (spin.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + spin;
        int spins = 0;
        while (true) {
            // The text was written before the outcome was published: it is seen with it.
            const Outcome outcome = m_outcome.load(std::memory_order_acquire);
            if (outcome != Outcome::Pending) {
                return outcome;
            }
            relaxCpu();
            // The clock is read on spins 64, 128 and so on, so the window may overrun slightly.
            if (++spins % kSpinsPerClockRead == 0 && std::chrono::steady_clock::now() >= until) {
                break;
            }
        }
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before sleeping, so a settle just after the spin is not missed.
    m_settled.wait(lock, [this] { return m_outcome.load(std::memory_order_relaxed) != Outcome::Pending; });
    return m_outcome.load(std::memory_order_relaxed);
}
