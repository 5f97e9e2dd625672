#include "core/record_frame_rate.h"

namespace zorva::record {

double measuredFrameRate(int64_t frames, int64_t startMs, int64_t lastFrameMs, int configuredFps)
{
    if (frames <= 0 || lastFrameMs == 0)
        return 0.0;
    const int64_t elapsed = lastFrameMs - startMs;
    if (elapsed <= 0)
        return static_cast<double>(configuredFps);
    return static_cast<double>(frames * 1000 / elapsed);
}

} // namespace zorva::record
