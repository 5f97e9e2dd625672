#include "core/record_audio_clock.h"

#include "core/record_settings.h"

#include <algorithm>

namespace zorva::record {

namespace {

constexpr int64_t kLagBlocks = kAudioMaxLagMs / kAudioBlockMs;
constexpr int64_t kLeadBlocks = kAudioMaxLeadMs / kAudioBlockMs;

int64_t blockOnClock(int64_t elapsedMs)
{
    return std::max<int64_t>(elapsedMs, 0) / kAudioBlockMs;
}

} // namespace

RecordAudioClock::Step RecordAudioClock::delivered(int64_t elapsedMs)
{
    const int64_t due = blockOnClock(elapsedMs);
    Step step;
    if (!m_aligned) {
        step.silentBlocks = std::max<int64_t>(due - m_blocks, 0);
        step.keep = m_blocks <= due;
        m_aligned = true;
    } else {
        if (m_blocks < due - kLagBlocks)
            step.silentBlocks = due - m_blocks;
        step.keep = m_blocks + step.silentBlocks <= due + kLeadBlocks;
    }
    m_blocks += step.silentBlocks + (step.keep ? 1 : 0);
    return step;
}

int64_t RecordAudioClock::idle(int64_t elapsedMs)
{
    const int64_t due = blockOnClock(elapsedMs);
    if (m_blocks >= due - kLagBlocks)
        return 0;
    const int64_t silent = due - m_blocks;
    m_blocks = due;
    // The producer that comes back after the gap is placed on the clock, not where the last
    // silence ended.
    m_aligned = false;
    return silent;
}

} // namespace zorva::record
