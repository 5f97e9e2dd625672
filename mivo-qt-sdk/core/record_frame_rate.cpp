/*
 * Divides the frames by the elapsed milliseconds and rounds: 59 frames in 2000 ms are 29.5,
 * returned as 30.
 */
#include "core/record_frame_rate.h"

#include <cmath>

namespace zorva::record {

double measuredFrameRate(int64_t frames, int64_t lastFrameElapsedMs, int configuredFps)
{
    if (frames <= 0)
        return 0.0;
    if (lastFrameElapsedMs <= 0)
        return static_cast<double>(configuredFps);
    return std::round(static_cast<double>(frames) * 1000.0 / static_cast<double>(lastFrameElapsedMs));
}

} // namespace zorva::record
