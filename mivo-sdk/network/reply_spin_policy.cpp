/*
 * Keeps the latest replies as bits of one atomic word, so blocking callers share it without a
 * lock.
 */
#include "network/reply_spin_policy.h"

#include <bit>

std::chrono::microseconds ReplySpinPolicy::spinFor(std::chrono::microseconds window) const
{
    const int quick = std::popcount(m_quick.load(std::memory_order_relaxed) & kMask);
    return quick >= kQuickToSpin ? window : std::chrono::microseconds(0);
}

void ReplySpinPolicy::observe(std::chrono::nanoseconds replyTime, std::chrono::microseconds window)
{
    const uint32_t bit = replyTime <= window ? 1u : 0u;
    uint32_t quick = m_quick.load(std::memory_order_relaxed);
    // A failed exchange reloads quick, so no other thread's reply is lost; 11110000 plus a quick
    // reply becomes 11100001.
    while (!m_quick.compare_exchange_weak(quick, ((quick << 1) | bit) & kMask, std::memory_order_relaxed)) {
    }
}
