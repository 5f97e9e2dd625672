// Per-frame cost of the local video path at 1280x720, in microseconds: the camera conversion of
// YUYV and NV12 frames, the render view's copy into its draw buffer and its texture upload and
// draw, beside libyuv's I420Copy of the same picture as the floor. Needs an X display.
//
//   video_path_bench [iterations]

#include <QApplication>
#include <QVideoFrame>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "api/video/i420_buffer.h"
#include "core/camera_frame_converter.h"
#include "core/q_mivo_video_view.h"
#include "libyuv/planar_functions.h"
#include "median_time.h"

namespace {

using zorva::bench::medianMicroseconds;

// Both dimensions are even, so each 4:2:0 chroma plane is exactly 640x360 and no rounding enters
// the buffer sizes computed below.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Builds a frame with non-uniform content and returns it still mapped. QVideoFrame copies share
// their buffer, so the returned frame refers to the bytes filled here.
QVideoFrame mappedFrame(QVideoFrame::PixelFormat format, int bytes, int bytesPerLine)
{
    QVideoFrame frame(bytes, QSize(kWidth, kHeight), bytesPerLine, format);
    frame.map(QAbstractVideoBuffer::ReadWrite);
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats: 0, 7, 14 and
    // so on up to 252, then 259 & 0xff = 3.
    for (int i = 0; i < bytes; ++i)
        frame.bits()[i] = static_cast<uchar>((i * 7) & 0xff);
    return frame;
}

// Makes paintGL callable from main, so a draw can be timed directly instead of waiting for Qt to
// schedule a repaint.
class BenchView : public QMivoVideoView {
public:
    using QMivoVideoView::paintGL;
    // Blocks until the GL commands issued so far have completed; without it the timing could cover
    // little more than queuing them.
    void finish() { glFinish(); }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Text that is not a number parses as 0 and is raised to 10, which also leaves at least 10 / 3
    // = 3 timed draws, so the median never sees an empty set.
    const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;

    rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::I420Buffer::Create(kWidth, kHeight);
    webrtc::I420Buffer::SetBlack(picture.get());
    rtc::scoped_refptr<webrtc::I420Buffer> copy = webrtc::I420Buffer::Create(kWidth, kHeight);

    // YUYV takes 2 bytes per pixel: rows of 2560 bytes, 1843200 in all. NV12 takes 1.5: rows of
    // 1280 bytes, 1382400 in all.
    const QVideoFrame yuyv = mappedFrame(QVideoFrame::Format_YUYV, kWidth * 2 * kHeight, kWidth * 2);
    const QVideoFrame nv12 = mappedFrame(QVideoFrame::Format_NV12, kWidth * kHeight * 3 / 2, kWidth);

    BenchView view;
    view.resize(kWidth / 2, kHeight / 2);
    view.show();
    // The GL context is created while events are processed after show(), so isValid() may need
    // several passes; after 20 the run goes on without one.
    for (int i = 0; i < 20 && !view.isValid(); ++i)
        QApplication::processEvents();
    view.render(picture->DataY(), picture->StrideY(), picture->DataU(), picture->StrideU(), picture->DataV(),
                picture->StrideV(), kWidth, kHeight);

    // Drawing is far slower than the copies (software GL under Xvfb): a third of the frames.
    const int draws = iterations / 3;
    struct Row {
        const char* name;
        double microseconds;
    };
    // The measurements run while this list is being built, in the order written, since a braced
    // list is evaluated left to right.
    const std::vector<Row> rows = {
        {"floor: libyuv I420Copy", medianMicroseconds(iterations, [&] {
             libyuv::I420Copy(picture->DataY(), picture->StrideY(), picture->DataU(), picture->StrideU(),
                              picture->DataV(), picture->StrideV(), copy->MutableDataY(), copy->StrideY(),
                              copy->MutableDataU(), copy->StrideU(), copy->MutableDataV(), copy->StrideV(), kWidth,
                              kHeight);
         })},
        {"camera conversion YUYV", medianMicroseconds(iterations, [&] { zorva::convertCameraFrame(yuyv); })},
        {"camera conversion NV12", medianMicroseconds(iterations, [&] { zorva::convertCameraFrame(nv12); })},
        {"render view copy", medianMicroseconds(iterations, [&] {
             view.render(picture->DataY(), picture->StrideY(), picture->DataU(), picture->StrideU(), picture->DataV(),
                         picture->StrideV(), kWidth, kHeight);
         })},
        {"render view upload and draw", view.isValid() ? medianMicroseconds(draws, [&] {
             // Qt makes the context current only for repaints it starts itself, so this direct
             // paintGL call needs it done by hand.
             view.makeCurrent();
             view.paintGL();
             view.finish();
             view.doneCurrent();
         })
                                                       : -1.0},
    };
    std::printf("video path at %dx%d, median of %d frames (upload and draw: of %d)\n", kWidth, kHeight,
                iterations, draws);
    // A time of -1.0 means the view had no valid GL context and the draw was not measured.
    for (const Row& row : rows)
        std::printf("  %-30s %9.1f us\n", row.name, row.microseconds);
    return 0;
}
