// The capture callback with hand-made frames: fitting, letterboxing, cuts to multiples of 4,
// thumbnails, failed results, padded strides and very thin frames.

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/q_desktop_track_source.h"
#include "core/q_mivo_desktop_capturer_callback.h"
#include "libyuv/convert.h"
#include "modules/desktop_capture/cropped_desktop_frame.h"
#include "video_test_util.h"

namespace {

using Result = webrtc::DesktopCapturer::Result;

// A frame of one colour given as its blue, green, red and fourth bytes.
std::unique_ptr<webrtc::DesktopFrame> flatFrame(int width, int height, uint32_t bgrx)
{
    auto frame = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(width, height));
    for (int y = 0; y < height; ++y) {
        // The row offset is in bytes because data() is a byte pointer. On a little-endian machine
        // 0x00ff0000 lies in memory as 00 00 ff 00: no blue, no green, full red, fourth byte 0.
        auto* line = reinterpret_cast<uint32_t*>(frame->data() + y * frame->stride());
        std::fill_n(line, width, bgrx);
    }
    return frame;
}

// Captures in capture mode and answers the one picture delivered, if any.
std::optional<QI420Buffer> capture(std::unique_ptr<webrtc::DesktopFrame> frame, QSize output,
                                   Result result = Result::SUCCESS)
{
    QMivoDesktopCapturerCallback callback(QMivoDesktopCapturerCallback::kCaptureMode);
    callback.setOuptputSize(output);
    std::optional<QI420Buffer> delivered;
    int count = 0;
    // Without a context object the connection is direct, so the lambda runs inside the emitting
    // call and the result can be read as soon as OnCaptureResult returns.
    QObject::connect(&callback, &QMivoDesktopCapturerCallback::captureBuffer, [&](const QI420Buffer& buffer) {
        delivered.emplace(buffer);
        ++count;
    });
    callback.OnCaptureResult(result, std::move(frame));
    // Zero is accepted too, because a failed result delivers nothing; callers tell the cases apart
    // with has_value().
    EXPECT_LE(count, 1);
    return delivered;
}

std::optional<QImage> thumbnail(std::unique_ptr<webrtc::DesktopFrame> frame, Result result = Result::SUCCESS)
{
    QMivoDesktopCapturerCallback callback(QMivoDesktopCapturerCallback::kThumbnailMode);
    std::optional<QImage> delivered;
    // The receiver has to be registered before the result is handed in, and the image must arrive
    // during OnCaptureResult, as it is returned straight after.
    callback.getThumbnail([&](const QImage& image) { delivered = image; });
    callback.OnCaptureResult(result, std::move(frame));
    return delivered;
}

// Nothing checks x and y, so they must lie inside the picture. Rows are StrideY() bytes apart,
// which may be more than the width.
uint8_t lumaAt(const QI420Buffer& buffer, int x, int y)
{
    const auto picture = buffer.getBuffer();
    return picture->DataY()[y * picture->StrideY() + x];
}

constexpr uint32_t kWhite = 0x00ffffff;
// The conversion gives limited-range luma: black is 16 and white about 235, which is why isWhite
// can ask for more than 225 and still leave room for rounding.
constexpr uint8_t kBlackLuma = 16;

bool isWhite(uint8_t luma)
{
    return luma > 225;
}

} // namespace

// A frame that is scaled comes out at the full output size, bars included, while 1280x720 within
// 1280x800 keeps its own size and gets no bars. The 1000x2 frame is also smaller than its output,
// yet is expected at the full 1280x720. Without an output size the sides are cut down to multiples
// of 4, 1366 to 1364, but not below 4, so 2 becomes 4.
TEST(DesktopCallback, FitsIntoTheOutputSize)
{
    const struct {
        const char* name;
        QSize frame;
        QSize output;
        QSize expected;
    } cases[] = {
        {"scaled and letterboxed", {1440, 900}, {1280, 720}, {1280, 720}},
        {"fits as it is", {1280, 720}, {1280, 800}, {1280, 720}},
        {"no output size: cut to multiples of 4", {1366, 768}, {0, 0}, {1364, 768}},
        {"no output size, already multiples of 4", {640, 480}, {0, 0}, {640, 480}},
        {"thin frame keeps sides of at least 4", {1000, 2}, {1280, 720}, {1280, 720}},
        {"thin frame without output size", {1000, 2}, {0, 0}, {1000, 4}},
        {"tiny frame", {1, 1}, {0, 0}, {4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = capture(flatFrame(c.frame.width(), c.frame.height(), kWhite), c.output);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->getSize(), c.expected);
        EXPECT_EQ(picture->getCaptureTime(), 0);
    }
}

TEST(DesktopCallback, LetterboxPlacesThePictureInTheMiddle)
{
    // 1440x900 into 1280x720: factor 0.8, fitted 1152x720, placed at x = 64.
    const auto picture = capture(flatFrame(1440, 900, kWhite), {1280, 720});
    ASSERT_TRUE(picture.has_value());
    // The picture covers columns 64 to 1215, since 64 + 1152 = 1216. Each pair of checks straddles
    // one edge, so a shift by a single column fails, and the three rows show that there are no
    // bars above or below.
    for (int y : {0, 360, 719}) {
        EXPECT_EQ(lumaAt(*picture, 63, y), kBlackLuma);
        EXPECT_TRUE(isWhite(lumaAt(*picture, 64, y)));
        EXPECT_TRUE(isWhite(lumaAt(*picture, 1215, y)));
        EXPECT_EQ(lumaAt(*picture, 1216, y), kBlackLuma);
    }
    // A thin frame is letterboxed above and below.
    const auto thin = capture(flatFrame(1000, 2, kWhite), {1280, 720});
    ASSERT_TRUE(thin.has_value());
    // With a height of 4 the bars are (720 - 4) / 2 = 358 rows each, so the picture takes rows 358
    // to 361: 357 is the last black row and 359 lies inside.
    EXPECT_EQ(lumaAt(*thin, 640, 357), kBlackLuma);
    EXPECT_TRUE(isWhite(lumaAt(*thin, 640, 359)));
}

TEST(DesktopCallback, ThumbnailsFitIn150AndAreOpaque)
{
    const auto screen = thumbnail(flatFrame(1920, 1080, kWhite));
    ASSERT_TRUE(screen.has_value());
    // 150 / 1920 gives 150 x 84.4, and cutting both sides to multiples of 4 leaves 148 x 84. In
    // the same way 300x200 below becomes 150x100 and then 148x100.
    EXPECT_EQ(screen->size(), QSize(148, 84));

    // Blue, green, red bytes with a fourth byte of 0: the thumbnail is opaque red.
    const auto red = thumbnail(flatFrame(300, 200, 0x00ff0000));
    ASSERT_TRUE(red.has_value());
    EXPECT_EQ(red->size(), QSize(148, 100));
    EXPECT_FALSE(red->hasAlphaChannel());
    for (QPoint p : {QPoint(0, 0), QPoint(74, 50), QPoint(147, 99)}) {
        // The stored bytes are read directly because QImage::pixel() reports alpha 255 for an
        // RGB32 image whatever its fourth byte holds, which would hide a 0 left there.
        const QRgb stored = reinterpret_cast<const QRgb*>(red->constScanLine(p.y()))[p.x()];
        EXPECT_EQ(qAlpha(stored), 255);
        EXPECT_GE(qRed(stored), 250);
        EXPECT_LE(qGreen(stored), 5);
        EXPECT_LE(qBlue(stored), 5);
    }
}

TEST(DesktopCallback, FailedResultsProduceNothing)
{
    for (Result result : {Result::ERROR_TEMPORARY, Result::ERROR_PERMANENT}) {
        // The frame is null here, so the callback has to look at the result before it touches the
        // frame.
        EXPECT_FALSE(capture(nullptr, {1280, 720}, result).has_value());
        EXPECT_FALSE(thumbnail(nullptr, result).has_value());
    }
}

TEST(DesktopCallback, PaddedStrideIsHonouredWhenCopiedUnscaled)
{
    // The right part of a wider frame: its lines are longer than its width.
    auto full = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(96, 40));
    // Each pixel is a grey that changes along the line and from line to line, so a line read from
    // a wrong offset gives other luma. For x = 50, y = 10 the value is 280 & 0xff = 24, stored as
    // 0x181818.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 96; ++x)
            reinterpret_cast<uint32_t*>(full->data() + y * full->stride())[x] =
                static_cast<uint32_t>((x * 5 + y * 3) & 0xff) * 0x010101u;
    auto expected = std::make_unique<webrtc::BasicDesktopFrame>(webrtc::DesktopSize(48, 40));
    // The reference pixels must be copied out before the next statement moves the full frame away.
    expected->CopyPixelsFrom(*full, webrtc::DesktopVector(48, 0), webrtc::DesktopRect::MakeWH(48, 40));
    auto cropped = webrtc::CreateCroppedDesktopFrame(std::move(full), webrtc::DesktopRect::MakeXYWH(48, 0, 48, 40));
    // If the cropped frame had tightly packed lines, the test would pass without showing anything
    // about strides.
    ASSERT_GT(cropped->stride(), 48 * 4);

    // With no output size, and with 48 and 40 already multiples of 4, the picture is neither
    // scaled nor cut and can be compared byte for byte.
    const auto picture = capture(std::move(cropped), {0, 0});
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->getSize(), QSize(48, 40));
    auto reference = webrtc::I420Buffer::Create(48, 40);
    libyuv::ARGBToI420(expected->data(), expected->stride(), reference->MutableDataY(), reference->StrideY(),
                       reference->MutableDataU(), reference->StrideU(), reference->MutableDataV(),
                       reference->StrideV(), 48, 40);
    const auto actual = picture->getBuffer();
    // Lines are compared one at a time, 48 bytes each, because the two buffers may have different
    // strides and the bytes after the width mean nothing.
    for (int y = 0; y < 40; ++y)
        ASSERT_EQ(std::memcmp(actual->DataY() + y * actual->StrideY(), reference->DataY() + y * reference->StrideY(), 48),
                  0)
            << "line " << y;
}

TEST(DesktopShareWithoutDisplay, NoCapturerMeansAnErrorAndNoCapture)
{
    // This binary starts no Qt or X threads, so the environment can be changed safely here.
    const char* display = std::getenv("DISPLAY");
    // The value is copied because the pointer from getenv may not survive unsetenv; afterwards the
    // pointer only tells whether the variable was set.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    {
        zorva::test::LogCapture log;
        for (int type : {1, 2}) {
            QDesktopTrackSource share(QDesktopShareOptions(type, 1, "any", 10, 640, 480));
            share.startCapture();
            EXPECT_FALSE(share.isCapturing());
            EXPECT_FALSE(share.isRunning());
        }
        EXPECT_TRUE(log.contains(
            "[ERROR] qdesktop_track_source::startCapture() | no desktop capturer: the X display could not be opened"));
    }
    // The checks above are EXPECTs, so this is reached even when one of them fails, and a variable
    // that was unset at the start stays unset.
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
}
