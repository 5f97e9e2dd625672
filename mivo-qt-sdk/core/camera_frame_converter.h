#pragma once

// Conversion of one camera frame (a QVideoFrame mapped for reading) into a new I420 picture.
//
// Handles the seven formats the camera surface offers: YUV420P, YV12, NV12, NV21 (every plane read
// with its own stride), YUYV and UYVY (read with the frame's bytes per line) and JPEG.
//
// Thread affinity: any thread; no state.

#include <QVideoFrame>

#include "api/scoped_refptr.h"
#include "api/video/i420_buffer.h"

namespace zorva {

// A new picture of the frame's size, or null when the frame cannot be converted: a format outside
// the seven (written to Qt's debug output as "Unsupported video frame format" and the format),
// planes that do not fit in the frame's mapped bytes, or a JPEG that does not decode.
rtc::scoped_refptr<webrtc::I420Buffer> convertCameraFrame(const QVideoFrame& mappedFrame);

} // namespace zorva
