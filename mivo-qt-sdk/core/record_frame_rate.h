#pragma once

// The frame rate written into a finished recording: the frames counted over the time from the
// start to the last frame, rounded to whole frames a second.
//
// Thread affinity: a pure function.

#include <cstdint>

namespace zorva::record {

// 0 without frames; the configured rate when the last frame came in the start's millisecond.
double measuredFrameRate(int64_t frames, int64_t lastFrameElapsedMs, int configuredFps);

} // namespace zorva::record
