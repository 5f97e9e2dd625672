#pragma once

// Whether a blocking request's waiter spins before it sleeps, judged by how long the latest
// replies took: a reply that comes within the spin window is taken sooner by a spinning thread
// than by one the kernel has to wake, but spinning for replies that come later only burns a CPU.
// The waiter spins while at least half of the latest replies came within the window, and sleeps
// at once otherwise; every reply is counted, spun for or not, so that waiters spin again once
// replies are quick again. A single slow reply among quick ones changes nothing.
//
// Thread affinity: any thread; the blocking callers of one protoo client share one policy.

#include <atomic>
#include <chrono>
#include <cstdint>

class ReplySpinPolicy {
public:
    // How many of the latest replies are remembered, and how many of them must have come within
    // the window for the next waiter to spin.
    static constexpr int kRemembered = 8;
    static constexpr int kQuickToSpin = kRemembered / 2;

    // How long the next waiter spins: the window, or 0.
    std::chrono::microseconds spinFor(std::chrono::microseconds window) const;
    // A reply that took this long from the request to its outcome, against the window it was
    // waited for with.
    void observe(std::chrono::nanoseconds replyTime, std::chrono::microseconds window);

private:
    static constexpr uint32_t kMask = (1u << kRemembered) - 1;
    // One bit per remembered reply, the latest lowest: set when it came within the window. All
    // set at first: the first replies show what they take.
    std::atomic<uint32_t> m_quick{kMask};
};
