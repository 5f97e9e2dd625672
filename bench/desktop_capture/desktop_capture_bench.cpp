// Capture-to-I420 time per picture for a 1920x1080 screen shared at 1280x720 through the capture
// callback (crop to a reference widget, scale, letterbox, convert), beside libyuv's bare ARGBScale
// and ARGBToI420 of the same picture as the floor. Needs an X display (the reference widget).
//
//   desktop_capture_bench [iterations]

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "api/video/i420_buffer.h"
#include "core/q_mivo_desktop_capturer_callback.h"
#include "libyuv/convert.h"
#include "libyuv/scale_argb.h"
#include "median_time.h"

namespace {

using zorva::bench::medianMicroseconds;

// Builds one synthetic screen picture, then takes median times for two capture callbacks, one with
// a clip reference and one without, for the frame copy that each callback run has to include, and
// for plain libyuv scaling and conversion. The copy's median is subtracted from the callback
// medians before printing, which makes them comparable with the libyuv floor. Both axes shrink by
// the same factor, 1920 / 1280 = 1080 / 720 = 1.5, so the whole screen fits the shared size
// without changing shape.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kShareWidth = 1280;
constexpr int kShareHeight = 720;

// Fills the frame with a repeating diagonal pattern instead of one flat colour. At x = 10, y = 1
// the value is (30 + 7) & 0xff = 37, and 37 * 0x010203 gives 0x254a6f. Rows are found through the
// stride in bytes, and only then is the row indexed as 32-bit pixels.
std::unique_ptr<webrtc::DesktopFrame> screenPicture()
{
    auto frame = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(kScreenWidth, kScreenHeight));
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x)
            reinterpret_cast<uint32_t*>(frame->data() + y * frame->stride())[x] =
                static_cast<uint32_t>((x * 3 + y * 7) & 0xff) * 0x010203u;
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt needs the application object before any QWidget is made.
    QApplication app(argc, argv);
    // At least 10 runs; text that is not a number becomes 0 and so also gives 10.
    const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
    const std::unique_ptr<webrtc::DesktopFrame> screen = screenPicture();

    // A reference widget that covers its window, as when a whole window is shared with a crop.
    QWidget window;
    window.resize(kScreenWidth, kScreenHeight);
    // Asking for the id forces the native window into being; the window is never shown, and
    // without this windowHandle() below would return null.
    window.winId();
    QWidget content(&window);
    content.setGeometry(0, 0, kScreenWidth, kScreenHeight);

    QMivoDesktopCapturerCallback callback(QMivoDesktopCapturerCallback::kCaptureMode);
    callback.setOuptputSize(QSize(kShareWidth, kShareHeight));
    callback.setClipRectReference(window.windowHandle(), &content);
    QSize delivered;
    // Keeps the size of the latest picture for the report. It prints as -1x-1 if no picture was
    // delivered, since a default QSize is invalid.
    callback.getCapturerBuffer([&](const QI420Buffer& buffer) { delivered = buffer.getSize(); });
    // The screen share's own path: no clip reference, so no crop.
    QMivoDesktopCapturerCallback shareCallback(QMivoDesktopCapturerCallback::kCaptureMode);
    shareCallback.setOuptputSize(QSize(kShareWidth, kShareHeight));
    shareCallback.getCapturerBuffer([](const QI420Buffer&) {});

    // OnCaptureResult takes ownership of the frame, so every run needs a fresh one, and its
    // allocation and copy fall inside the measured time.
    auto timeCallback = [&](QMivoDesktopCapturerCallback& target) {
        return medianMicroseconds(iterations, [&] {
            auto frame = std::make_unique<webrtc::BasicDesktopFrame>(screen->size());
            frame->CopyPixelsFrom(*screen, webrtc::DesktopVector(0, 0), webrtc::DesktopRect::MakeSize(screen->size()));
            target.OnCaptureResult(webrtc::DesktopCapturer::Result::SUCCESS, std::move(frame));
        });
    };
    const double throughCallback = timeCallback(callback);
    const double throughShare = timeCallback(shareCallback);
    // Repeats exactly the allocation and copy made in timeCallback, so that their cost can be
    // taken off again.
    const double frameCopy = medianMicroseconds(iterations, [&] {
        auto frame = std::make_unique<webrtc::BasicDesktopFrame>(screen->size());
        frame->CopyPixelsFrom(*screen, webrtc::DesktopVector(0, 0), webrtc::DesktopRect::MakeSize(screen->size()));
    });

    // Both destinations are made once and reused, so the floor holds no allocation of picture
    // memory.
    webrtc::BasicDesktopFrame scaled(webrtc::DesktopSize(kShareWidth, kShareHeight));
    rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::I420Buffer::Create(kShareWidth, kShareHeight);
    const double floor = medianMicroseconds(iterations, [&] {
        libyuv::ARGBScale(screen->data(), screen->stride(), kScreenWidth, kScreenHeight, scaled.data(),
                          scaled.stride(), kShareWidth, kShareHeight, libyuv::kFilterBox);
        libyuv::ARGBToI420(scaled.data(), scaled.stride(), picture->MutableDataY(), picture->StrideY(),
                           picture->MutableDataU(), picture->StrideU(), picture->MutableDataV(), picture->StrideV(),
                           kShareWidth, kShareHeight);
    });

    std::printf("desktop capture %dx%d shared at %dx%d (delivered %dx%d), median of %d pictures\n", kScreenWidth,
                kScreenHeight, kShareWidth, kShareHeight, delivered.width(), delivered.height(), iterations);
    std::printf("  %-44s %9.1f us\n", "floor: libyuv ARGBScale + ARGBToI420", floor);
    // A difference of two medians, not a median of differences: 3000 us through the callback with
    // a 900 us copy prints as 2100.
    std::printf("  %-44s %9.1f us\n", "callback: crop, scale, letterbox, convert", throughCallback - frameCopy);
    std::printf("  %-44s %9.1f us\n", "callback: scale, letterbox, convert (no crop)", throughShare - frameCopy);
    std::printf("  %-44s %9.1f us\n", "(the benchmark's own copy of the input)", frameCopy);
    return 0;
}
