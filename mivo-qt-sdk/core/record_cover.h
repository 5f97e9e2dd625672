#pragma once

// The cover of a recording: the configuration's image scaled to fit the recorded size and centred
// on black, with the title and the subtitle lines drawn over it, as an I420 picture.
//
// Thread affinity: the GUI thread (it paints with Qt's fonts).

#include <QSize>

#include "api/scoped_refptr.h"
#include "api/video/i420_buffer.h"

class QRoomRecordConfig;

namespace zorva::record {

// Null when the configuration names no cover, or its file is missing or not an image.
rtc::scoped_refptr<webrtc::I420Buffer> createRecordCover(const QRoomRecordConfig& config, QSize size);

} // namespace zorva::record
