/*
 * Cuts the requested size and frame rate to the recorder's limits: a side of 1083 becomes 1080.
 */
#include "core/record_settings.h"

#include <algorithm>

namespace zorva::record {

namespace {

int recordedSide(int side)
{
    return std::clamp(side, kSideMultiple, kMaxSide) / kSideMultiple * kSideMultiple;
}

} // namespace

QSize recordedSize(int width, int height)
{
    return QSize(recordedSide(width), recordedSide(height));
}

int encoderCores(QSize size)
{
    // Widened to 64 bits because two sides of kMaxSide multiply past int's range.
    return static_cast<int64_t>(size.width()) * size.height() <= kSingleThreadMaxPixels ? 1 : kEncoderCores;
}

int recordedFps(int fps)
{
    return std::max(fps, kMinFps);
}

} // namespace zorva::record
