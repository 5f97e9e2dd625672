#pragma once

// The times at which the recorder captures its window: deadlines on a steady clock, one every
// 1/fps second from the start. A capture that ends late is followed at once by the next one, so
// the rate catches up; when a capture ends a whole interval or more late, the deadlines it missed
// are dropped (and counted) rather than captured back to back. Each picture is placed at its
// deadline, not at the moment it was taken.
//
// Thread affinity: none of its own; used by the recorder's capture loop alone.

#include <chrono>
#include <cstdint>

namespace zorva::record {

class RecordCapturePacer {
public:
    using Clock = std::chrono::steady_clock;

    RecordCapturePacer(int fps, Clock::time_point start);
    // After a capture that ended at now: when the next one is due (now when it is late).
    Clock::time_point next(Clock::time_point now);
    // The deadline of the capture now due, in whole milliseconds from the start: the time its
    // picture is placed at, so pictures keep even steps whenever the capture ran late.
    int64_t dueMs() const { return m_index * 1000 / m_fps; }
    int64_t droppedDeadlines() const { return m_dropped; }

private:
    Clock::time_point deadline(int64_t index) const;

    const int m_fps;
    const Clock::time_point m_start;
    int64_t m_index{0};
    int64_t m_dropped{0};
};

} // namespace zorva::record
