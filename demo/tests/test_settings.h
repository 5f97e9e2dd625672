#pragma once

// Bounds of the waits of the window's tests, in one place.

namespace test_settings {

inline constexpr int kServerReadyTimeoutMs = 20000;
inline constexpr int kProcessStopTimeoutMs = 10000;
// A join, a publish, a peer's track arriving or leaving, a recording closing.
inline constexpr int kEventTimeoutMs = 20000;
// How long a recording runs before it is stopped.
inline constexpr int kRecordingMs = 3000;

} // namespace test_settings
