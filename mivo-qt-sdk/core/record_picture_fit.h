#pragma once

// Makes a picture exactly the encoder's size: the VP8 encoder takes only pictures of the size it
// was configured with. A smaller picture is centred on black, a larger one scaled down with its
// aspect ratio kept and then centred.
//
// Thread affinity: a pure function.

#include "api/scoped_refptr.h"
#include "api/video/i420_buffer.h"

namespace zorva::record {

// The picture itself when it already has the size; a new one otherwise.
rtc::scoped_refptr<webrtc::I420Buffer> fitPicture(const rtc::scoped_refptr<webrtc::I420Buffer>& picture, int width,
                                                  int height);

} // namespace zorva::record
