// The recorder's pure rules: the measured frame rate, the recorded size, the file of a target,
// the upload address of a target, and pictures made the encoder's size.

#include "core/record_frame_rate.h"
#include "core/record_picture_fit.h"
#include "core/record_settings.h"
#include "core/record_target.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace zorva::record;

namespace {

struct RateCase {
    int64_t frames;
    int64_t startMs;
    int64_t lastFrameMs;
    double expected;
};

TEST(RecordFrameRate, CountsWholeFramesPerSecondAndNeverDividesByZero)
{
    const RateCase cases[] = {
        {300, 1000, 11050, 29.0},    // 29.85 cut down to whole frames
        {1, 1000, 1005, 200.0},      // one frame 5 ms after the start
        {1, 1000, 1000, 30.0},       // a frame in the start's millisecond: the configured rate
        {0, 1000, 0, 0.0},           // no frame: the header's rate stays
        {90, 1000, 4000, 30.0},
    };
    for (const RateCase& c : cases)
        EXPECT_EQ(measuredFrameRate(c.frames, c.startMs, c.lastFrameMs, 30), c.expected)
            << c.frames << " frames from " << c.startMs << " to " << c.lastFrameMs;
}

TEST(RecordSettings, SizesAreMultiplesOfFourWithinTheEncodersRange)
{
    EXPECT_EQ(recordedSize(1920, 1080), QSize(1920, 1080));
    EXPECT_EQ(recordedSize(322, 243), QSize(320, 240));
    EXPECT_EQ(recordedSize(0, -5), QSize(4, 4));
    EXPECT_EQ(recordedSize(70000, 65535), QSize(65532, 65532));
    EXPECT_EQ(recordedFps(0), 1);
    EXPECT_EQ(recordedFps(-3), 1);
    EXPECT_EQ(recordedFps(31), 31);
}

TEST(RecordTarget, FilePathOfEachTarget)
{
    EXPECT_EQ(recordFilePath("abc", 5), "abc.webm");
    EXPECT_EQ(recordFilePath("abc.webm", 5), "abc.webm");
    EXPECT_EQ(recordFilePath("xwebm", 5), "xwebm");
    EXPECT_EQ(recordFilePath("/tmp/a.WEBM", 5), "/tmp/a.WEBM.webm");
    const QString upload = QDir::tempPath() + QDir::separator() + "1700000000123.webm";
    EXPECT_EQ(recordFilePath("ws://127.0.0.1:1/r?x=1", 1700000000123), upload);
    EXPECT_EQ(recordFilePath("wss://h/r", 1700000000123), upload);
    EXPECT_EQ(recordFilePath("WSS://h/r", 7), "WSS://h/r.webm") << "the scheme is matched case-sensitively";
}

struct UploadCase {
    const char* target;
    const char* peerId;
    const char* expected;
};

TEST(RecordTarget, UploadAddressKeepsTheTargetsQueryAndEveryPercentSign)
{
    const UploadCase cases[] = {
        {"wss://rec.example:6016/record?rid=room1", "alice",
         "wss://rec.example:6016/record?rid=room1&peerId=alice&action=upload"},
        {"ws://127.0.0.1:9/r?&rid=a%20b%1", "p%2x", "ws://127.0.0.1:9/r?&rid=a%20b%1&peerId=p%2x&action=upload"},
        {"wss://h/r", "%1", "wss://h/r&peerId=%1&action=upload"},
        {"/home/u/recording", "alice", "/home/u/recording"},
        {"recording.webm", "alice", "recording.webm"},
    };
    for (const UploadCase& c : cases)
        EXPECT_EQ(recordUploadTarget(c.target, c.peerId).toStdString(), c.expected) << c.target;
}

TEST(RecordTarget, UploadUrlKeepsEveryEscapeAndWritesALonePercentSignAsOne)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ws://127.0.0.1:9/r?rid=a%20b&x=%2F&peerId=p%1&action=upload",
         "ws://127.0.0.1:9/r?rid=a%20b&x=%2F&peerId=p%251&action=upload"},
        {"wss://h/r?peerId=100%", "wss://h/r?peerId=100%25"},
        {"wss://h/r?peerId=%zz%4", "wss://h/r?peerId=%25zz%254"},
        {"wss://h/r?rid=%e4%bd%a0", "wss://h/r?rid=%E4%BD%A0"}, // the same escapes in their normal form
    };
    for (const auto& [address, expected] : cases) {
        const QUrl url = uploadUrl(address);
        EXPECT_TRUE(url.isValid()) << address;
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), expected) << address;
    }
}

rtc::scoped_refptr<webrtc::I420Buffer> solid(int width, int height, uint8_t luma)
{
    rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::I420Buffer::Create(width, height);
    webrtc::I420Buffer::SetBlack(picture.get());
    std::fill(picture->MutableDataY(), picture->MutableDataY() + picture->StrideY() * height, luma);
    return picture;
}

struct FitCase {
    int width;
    int height;
    int expectedX; // where the picture's first luma column lands
    int expectedY;
    int expectedWidth;
};

TEST(RecordPictureFit, EveryPictureComesOutAtTheEncodersSize)
{
    const FitCase cases[] = {
        {320, 240, 0, 0, 320},   // already the size: the same picture
        {320, 200, 0, 20, 320},  // smaller: centred on black
        {200, 240, 60, 0, 200},
        {640, 400, 0, 20, 320},  // larger: scaled to fit, then centred
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto picture = solid(c.width, c.height, 200);
        const auto fitted = fitPicture(picture, 320, 240);
        ASSERT_EQ(fitted->width(), 320);
        ASSERT_EQ(fitted->height(), 240);
        if (c.width == 320 && c.height == 240) {
            EXPECT_EQ(fitted.get(), picture.get());
            continue;
        }
        const uint8_t* luma = fitted->DataY();
        const int stride = fitted->StrideY();
        EXPECT_EQ(luma[c.expectedY * stride + c.expectedX], 200);
        EXPECT_EQ(luma[(c.expectedY + 1) * stride + c.expectedX + c.expectedWidth - 1], 200);
        if (c.expectedY > 0) {
            EXPECT_EQ(luma[(c.expectedY - 1) * stride + c.expectedX], 16) << "black above";
        }
        if (c.expectedX > 0) {
            EXPECT_EQ(luma[c.expectedY * stride + c.expectedX - 1], 16) << "black to the left";
        }
    }
}

} // namespace
