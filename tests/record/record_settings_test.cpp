// The recorder's pure rules: the measured frame rate, the audio clock, the capture deadlines, the recorded size, the file of a target,
// the upload address of a target, and pictures made the encoder's size.

#include "core/record_audio_clock.h"
#include "core/record_capture_pacer.h"
#include "core/record_frame_rate.h"
#include "core/record_picture_fit.h"
#include "core/record_settings.h"
#include "core/record_target.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace zorva::record;

namespace {

// One measurement: the frames counted, the time of the last one since the start, and the rate that
// must come out. The configured rate is 30 throughout and shows up as a fallback only in the row
// with one frame at 0 ms.
struct RateCase {
    int64_t frames;
    int64_t lastFrameElapsedMs;
    double expected;
};

TEST(RecordFrameRate, RoundsFramesPerSecondAndNeverDividesByZero)
{
    const RateCase cases[] = {
        {300, 10050, 30.0}, // 29.85 rounded, not cut down to 29
        {397, 20000, 20.0}, // 19.85
        {290, 10050, 29.0}, // 28.86
        {1, 5, 200.0},      // one frame 5 ms after the start
        {1, 0, 30.0},       // a frame in the start's millisecond: the configured rate
        {0, 0, 0.0},        // no frame: the header's rate stays
        {90, 3000, 30.0},
    };
    // The comparison is exact because the expected rates are whole numbers: 397 frames over 20000
    // ms are 19.85 a second and must come out as 20, not as something near it.
    for (const RateCase& c : cases)
        EXPECT_EQ(measuredFrameRate(c.frames, c.lastFrameElapsedMs, 30), c.expected)
            << c.frames << " frames up to " << c.lastFrameElapsedMs << " ms";
}

// One step on a clock that counts 10 ms blocks. The steps share one clock and run in order, so
// each row starts from the blocksAfter of the row before it, and a row added in the middle shifts
// the numbers below it.
struct ClockStep {
    const char* what;
    bool delivered; // a block delivered, or a look at the clock without one
    int64_t elapsedMs;
    int64_t silentBlocks;
    bool keep;
    int64_t blocksAfter;
};

TEST(RecordAudioClock, SilenceFillsWhatFellBehindAndBlocksAheadAreDropped)
{
    // A delivered block belongs at elapsedMs / 10. At 34 ms that is place 3, so 3 silent blocks go
    // in first and the count becomes 4. At 120 ms the clock is at 12 and the count at 5, which is
    // still within the lag, so nothing is filled. At 2000 ms, 200 - 6 = 194 blocks of silence are
    // due. At 4000 ms, 400 - 201 = 199 are due, and the block itself makes 401.
    const ClockStep steps[] = {
        {"the first block is placed on the clock", true, 34, 3, true, 4},
        {"steady delivery", true, 41, 0, true, 5},
        {"a burst just behind stays as it is", true, 120, 0, true, 6},
        {"no block, but within the lag", false, 140, 0, true, 6},
        {"no block for long: silence up to the clock", false, 2000, 194, true, 200},
        {"a block on the clock again", true, 2005, 0, true, 201},
        {"blocks far ahead of the clock are dropped", true, 1500, 0, false, 201},
        {"a block behind by more than the lag", true, 4000, 199, true, 401},
    };
    RecordAudioClock clock;
    for (const ClockStep& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.delivered) {
            const RecordAudioClock::Step result = clock.delivered(step.elapsedMs);
            EXPECT_EQ(result.silentBlocks, step.silentBlocks);
            EXPECT_EQ(result.keep, step.keep);
        } else {
            EXPECT_EQ(clock.idle(step.elapsedMs), step.silentBlocks);
        }
        EXPECT_EQ(clock.blocks(), step.blocksAfter);
    }
    // After a move to another producer the next block is placed on the clock exactly, behind or
    // ahead.
    clock.realign();
    // 4050 ms is place 405 and the count is 401: 4 silent blocks and the block itself make 406. A
    // gap this small would be left alone without the realign, as the step at 120 ms shows with 7.
    EXPECT_EQ(clock.delivered(4050).silentBlocks, 4);
    EXPECT_EQ(clock.blocks(), 406);
    clock.realign();
    // 4000 ms is place 400, which lies 6 blocks behind the 406 already counted, so the block is
    // dropped and the count stays.
    EXPECT_FALSE(clock.delivered(4000).keep);
    EXPECT_EQ(clock.blocks(), 406);
}

TEST(RecordCapturePacer, CatchesUpAfterALatePictureAndDropsWhatItCannot)
{
    using Clock = RecordCapturePacer::Clock;
    using std::chrono::milliseconds;
    // The start is the clock's zero point and later times are made from it, so the test neither
    // sleeps nor depends on the machine's speed.
    const Clock::time_point start{};
    RecordCapturePacer pacer(30, start);
    const auto at = [&](int ms) { return start + milliseconds(ms); };
    // Going through microseconds keeps the fraction of a millisecond, which the 33.33 ms grid of
    // 30 frames a second needs.
    const auto msOf = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t - start).count() / 1000.0;
    };
    EXPECT_EQ(pacer.dueMs(), 0) << "the first picture is placed at the start";
    EXPECT_NEAR(msOf(pacer.next(at(5))), 33.33, 0.01) << "on time: the next deadline";
    EXPECT_EQ(pacer.dueMs(), 33);
    EXPECT_NEAR(msOf(pacer.next(at(50))), 66.67, 0.01);
    // The deadline of 100 ms has passed by 10 ms, less than one interval, so the answer is the
    // present time and no deadline is lost. The one after it is 133.33 again, not 110 plus an
    // interval.
    EXPECT_NEAR(msOf(pacer.next(at(110))), 110, 0.01) << "late by less than an interval: at once";
    EXPECT_NEAR(msOf(pacer.next(at(115))), 133.33, 0.01) << "and back on the grid";
    EXPECT_EQ(pacer.droppedDeadlines(), 0);
    // The next deadline was 166.7 ms. At 300 ms the pacer goes to the latest one that has come,
    // the ninth interval (9 x 33.33 = 300), and counts the four it passes over.
    EXPECT_NEAR(msOf(pacer.next(at(300))), 300, 0.01) << "far behind: one capture at once";
    EXPECT_EQ(pacer.droppedDeadlines(), 4) << "166.7, 200, 233.3 and 266.7 ms are dropped";
    EXPECT_EQ(pacer.dueMs(), 300) << "the late picture is placed at its own deadline";
    EXPECT_NEAR(msOf(pacer.next(at(301))), 333.33, 0.01);
}

TEST(RecordSettings, SizesAreMultiplesOfFourWithinTheEncodersRange)
{
    // Each side is cut down to a multiple of 4 and held between 4 and 65532, the largest such
    // multiple that fits in 16 bits: 322 gives 320, 243 gives 240, and 70000 gives 65532.
    EXPECT_EQ(recordedSize(1920, 1080), QSize(1920, 1080));
    EXPECT_EQ(recordedSize(322, 243), QSize(320, 240));
    EXPECT_EQ(recordedSize(0, -5), QSize(4, 4));
    EXPECT_EQ(recordedSize(70000, 65535), QSize(65532, 65532));
    EXPECT_EQ(recordedFps(0), 1);
    EXPECT_EQ(recordedFps(-3), 1);
    EXPECT_EQ(recordedFps(31), 31);
    // One encoder thread up to 1920x1080 (libvpx's spinning threads fall apart on a busy machine).
    EXPECT_EQ(encoderCores(QSize(1920, 1080)), 1);
    EXPECT_EQ(encoderCores(QSize(320, 360)), 1);
    EXPECT_EQ(encoderCores(QSize(2560, 1440)), kEncoderCores);
}

TEST(RecordTarget, FilePathOfEachTarget)
{
    // The number names the file for an upload target only. For a file target it is ignored, and
    // .webm is added unless the name already ends in webm: xwebm stays as it is, while .WEBM does
    // not count because the case must match.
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
    // The peer and the action are joined on as plain text with &, even where the target has no
    // question mark. The rows with %1 and %2 in the target or the peer id would break if the text
    // were put together with QString's numbered placeholders, since a later argument could replace
    // them. File targets come back unchanged.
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
    // A percent sign followed by two hex digits is an escape and stays; one without them is
    // written as %25. So %zz becomes %25zz, and a closing %4, one digit short, becomes %254.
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
    // The fill runs over the stride, not the width, so that padding at the end of a row is covered
    // too. The chroma stays neutral from SetBlack, which makes the picture plain grey.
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
    // The target is 320x240. A height of 200 leaves (240 - 200) / 2 = 20 rows above, and a width
    // of 200 leaves (320 - 200) / 2 = 60 columns to the left. 640x400 is halved to 320x200 and
    // lands like the second row.
    const FitCase cases[] = {
        {320, 240, 0, 0, 320},  // already the size: the same picture
        {320, 200, 0, 20, 320}, // smaller: centred on black
        {200, 240, 60, 0, 200},
        {640, 400, 0, 20, 320}, // larger: scaled to fit, then centred
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto picture = solid(c.width, c.height, 200);
        const auto fitted = fitPicture(picture, 320, 240);
        ASSERT_EQ(fitted->width(), 320);
        ASSERT_EQ(fitted->height(), 240);
        if (c.width == 320 && c.height == 240) {
            // A picture of the right size must come back as the same buffer, not as a copy, so the
            // pointers are compared.
            EXPECT_EQ(fitted.get(), picture.get());
            continue;
        }
        const uint8_t* luma = fitted->DataY();
        const int stride = fitted->StrideY();
        EXPECT_EQ(luma[c.expectedY * stride + c.expectedX], 200);
        // The last luma column, one row further down, shows that the full width arrived: for
        // 200x240 that is column 60 + 200 - 1 = 259.
        EXPECT_EQ(luma[(c.expectedY + 1) * stride + c.expectedX + c.expectedWidth - 1], 200);
        // Without an offset there is no black border to look at, and the index would fall before
        // the plane.
        if (c.expectedY > 0) {
            EXPECT_EQ(luma[(c.expectedY - 1) * stride + c.expectedX], 16) << "black above";
        }
        if (c.expectedX > 0) {
            EXPECT_EQ(luma[c.expectedY * stride + c.expectedX - 1], 16) << "black to the left";
        }
    }
}

} // namespace
