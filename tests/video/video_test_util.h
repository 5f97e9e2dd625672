#pragma once

// Pictures, sinks and output captures shared by the video tests. Thread affinity: FrameCollector
// and the captures may be fed from any thread; the rest is plain functions.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video/video_sink_interface.h"
#include "log_capture.h"

namespace zorva::test {

struct Yuv {
    uint8_t y, u, v;
};

// A picture whose every byte follows a fixed pattern, so that a lost or shifted line shows.
// Strides of 0 mean WebRTC's default layout. Chroma values are the same for the two luma lines of
// a pair, so a 4:2:2 source made from it converts back without loss.
rtc::scoped_refptr<webrtc::I420Buffer> patternPicture(int width, int height, int strideY = 0, int strideUV = 0);
// A picture of four flat quadrants: top left, top right, bottom left, bottom right.
rtc::scoped_refptr<webrtc::I420Buffer> quadrantPicture(int width, int height, const std::array<Yuv, 4>& colours,
                                                       int strideY = 0, int strideUV = 0);
// Compares the visible pixels of two pictures (strides may differ); empty when equal, else where.
std::string pictureDifference(const webrtc::I420BufferInterface& expected, const webrtc::I420BufferInterface& actual);

webrtc::VideoFrame makeFrame(rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer, int64_t timestampUs,
                             webrtc::VideoRotation rotation = webrtc::kVideoRotation_0);

// A sink that keeps every frame it receives.
class FrameCollector : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    void OnFrame(const webrtc::VideoFrame& frame) override;
    std::vector<webrtc::VideoFrame> frames();
    size_t count();
    void clear();

private:
    std::mutex m_mutex;
    std::vector<webrtc::VideoFrame> m_frames;
};

// Collects Qt's debug, warning and critical messages while it lives.
class QtMessageCapture {
public:
    QtMessageCapture();
    ~QtMessageCapture();
    QStringList messages();
    int countStartingWith(const QString& prefix);

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler m_previous;
};

} // namespace zorva::test
