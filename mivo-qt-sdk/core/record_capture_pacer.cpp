#include "core/record_capture_pacer.h"

#include <algorithm>

namespace zorva::record {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

} // namespace

RecordCapturePacer::RecordCapturePacer(int fps, Clock::time_point start) : m_fps(std::max(fps, 1)), m_start(start)
{
}

RecordCapturePacer::Clock::time_point RecordCapturePacer::deadline(int64_t index) const
{
    return m_start + std::chrono::nanoseconds(index * kNsPerSecond / m_fps);
}

RecordCapturePacer::Clock::time_point RecordCapturePacer::next(Clock::time_point now)
{
    ++m_index;
    if (now >= deadline(m_index + 1)) {
        // The latest deadline already passed is captured at once; those before it are dropped.
        const int64_t elapsedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_start).count();
        const int64_t latest = elapsedNs * m_fps / kNsPerSecond;
        m_dropped += latest - m_index;
        m_index = latest;
    }
    return std::max(now, deadline(m_index));
}

} // namespace zorva::record
