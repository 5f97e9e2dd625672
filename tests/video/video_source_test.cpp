// The video source's adapter and fan-out, and the track source's reference counting with a real
// WebRTC video track.

#include <gtest/gtest.h>

#include "core/q_video_track_source.h"
#include "pc/video_track.h"
#include "rtc_base/thread.h"
#include "video_test_util.h"

using namespace zorva::test;

namespace {

constexpr int64_t kFrameIntervalUs = 33333;

// Limits for a sink: a pixel count for the whole picture, not for a side, and a frame rate that by
// default is the largest int, which amounts to no limit.
rtc::VideoSinkWants wantsAtMost(int maxPixels, int maxFps = std::numeric_limits<int>::max())
{
    rtc::VideoSinkWants wants;
    wants.max_pixel_count = maxPixels;
    wants.max_framerate_fps = maxFps;
    return wants;
}

class VideoSourceTest : public ::testing::Test {
protected:
    // Frames of 1280x720 at 30 frames a second of synthetic time.
    void feed(int count)
    {
        for (int i = 0; i < count; ++i) {
            source.OnFrame(makeFrame(picture, timeUs));
            timeUs += kFrameIntervalUs;
        }
    }

    QVideoSource source;
    rtc::scoped_refptr<webrtc::I420Buffer> picture = patternPicture(1280, 720);
    // Timestamp of the next frame. It carries over from one feed() to the next so that time keeps
    // moving forward; a test that calls source.OnFrame() itself has to advance it.
    int64_t timeUs = 1000000;
};

} // namespace

// Buffer pointers are compared, not pixels, so a copy fails the test as much as a scaled picture
// does. The second limit equals the frame's own 921600 pixels, which checks that a frame exactly
// at the limit is left alone.
TEST_F(VideoSourceTest, FrameAtTheWantedSizePassesAsTheSameBuffer)
{
    FrameCollector unlimited;
    FrameCollector roomy;
    source.AddOrUpdateSink(&unlimited, rtc::VideoSinkWants());
    source.AddOrUpdateSink(&roomy, wantsAtMost(1280 * 720));
    feed(3);
    for (FrameCollector* sink : {&unlimited, &roomy}) {
        const auto frames = sink->frames();
        ASSERT_EQ(frames.size(), 3u);
        for (const auto& frame : frames)
            EXPECT_EQ(frame.video_frame_buffer().get(), picture.get());
    }
    // The source was given plain pointers to local sinks, so they are taken out before the sinks
    // go out of scope.
    source.RemoveSink(&unlimited);
    source.RemoveSink(&roomy);
}

// 640 * 360 is a quarter of the input's pixels, so both sides are halved. The limit of one sink
// applies to the other as well: the unrestricted sink gets the 640-wide frame too, and full size
// returns once the small sink is removed.
TEST_F(VideoSourceTest, PixelWantsScaleUntilTheSinkIsRemoved)
{
    FrameCollector small;
    FrameCollector full;
    source.AddOrUpdateSink(&full, rtc::VideoSinkWants());
    source.AddOrUpdateSink(&small, wantsAtMost(640 * 360));
    // The broadcaster drops the update rectangle of the first frame a new sink sees.
    feed(1);

    webrtc::VideoFrame frame = makeFrame(picture, timeUs);
    frame.set_update_rect({320, 180, 640, 360});
    frame.set_id(42);
    source.OnFrame(frame);
    auto scaled = small.frames();
    ASSERT_EQ(scaled.size(), 2u);
    // Drops the frame from feed(1), so index 0 is now the frame carrying the id and the update
    // rectangle.
    scaled.erase(scaled.begin());
    EXPECT_EQ(scaled[0].width(), 640);
    EXPECT_EQ(scaled[0].height(), 360);
    EXPECT_NE(scaled[0].video_frame_buffer().get(), picture.get());
    EXPECT_EQ(scaled[0].timestamp_us(), timeUs);
    EXPECT_EQ(scaled[0].id(), 42);
    ASSERT_TRUE(scaled[0].has_update_rect());
    const auto rect = scaled[0].update_rect();
    // Halved, the rectangle starts at (160, 90) and ends at (480, 270). The checks let the scaled
    // one grow beyond that, as rounding may require, but not leave out part of the changed area.
    EXPECT_LE(rect.offset_x, 160);
    EXPECT_LE(rect.offset_y, 90);
    EXPECT_GE(rect.offset_x + rect.width, 480);
    EXPECT_GE(rect.offset_y + rect.height, 270);
    EXPECT_LE(rect.offset_x + rect.width, 640);
    // The scaled picture is the whole input scaled: a flat corner keeps its value.
    EXPECT_NEAR(scaled[0].video_frame_buffer()->ToI420()->DataY()[0], picture->DataY()[0], 16);

    source.RemoveSink(&small);
    // The previous frame went in without feed(), so the clock is advanced here; otherwise two
    // frames would share a timestamp.
    timeUs += kFrameIntervalUs;
    feed(1);
    const auto frames = full.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].width(), 640);
    EXPECT_EQ(frames[2].width(), 1280);
    EXPECT_EQ(frames[2].video_frame_buffer().get(), picture.get());
    source.RemoveSink(&full);
}

// Thirty frames at 33333 microseconds span about one second, so a limit of 10 a second should let
// some 10 through; 8 to 12 allows for where the dropping starts. Each frame not delivered must
// leave one message, for example 20 messages for 10 delivered frames.
TEST_F(VideoSourceTest, FrameRateWantsDropFrames)
{
    QtMessageCapture messages;
    FrameCollector sink;
    source.AddOrUpdateSink(&sink, wantsAtMost(1280 * 720, 10));
    feed(30);
    const int delivered = static_cast<int>(sink.count());
    EXPECT_GE(delivered, 8);
    EXPECT_LE(delivered, 12);
    EXPECT_EQ(messages.countStartingWith("Drop frame"), 30 - delivered);
    source.RemoveSink(&sink);
}

// Two frames pass before a sink exists. They must not leave a reduced size behind, and the sink
// added later sees just the third frame.
TEST_F(VideoSourceTest, WithoutSinksFramesKeepTheirSize)
{
    feed(2);
    FrameCollector sink;
    source.AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    feed(1);
    ASSERT_EQ(sink.count(), 1u);
    EXPECT_EQ(sink.frames()[0].width(), 1280);
    source.RemoveSink(&sink);
}

TEST(VideoTrackSourceTest, ReleasingARealTrackLeavesTheSourceAlive)
{
    auto signaling = rtc::Thread::Create();
    auto worker = rtc::Thread::Create();
    signaling->Start();
    worker->Start();
    auto* source = new QVideoTrackSource();
    EXPECT_EQ(source->state(), webrtc::MediaSourceInterface::kLive);
    EXPECT_FALSE(source->remote());

    FrameCollector sink;
    // A WebRTC track is created and released on the signaling thread, while its sinks are added
    // and removed on the worker thread; the blocking calls below keep to that split.
    rtc::scoped_refptr<webrtc::VideoTrack> track = signaling->BlockingCall([&] {
        return webrtc::VideoTrack::Create("camera", rtc::scoped_refptr<webrtc::VideoTrackSourceInterface>(source),
                                          worker.get());
    });
    worker->BlockingCall([&] { track->AddOrUpdateSink(&sink, rtc::VideoSinkWants()); });
    source->source()->OnFrame(makeFrame(patternPicture(32, 16), 1000));
    EXPECT_EQ(sink.count(), 1u);
    worker->BlockingCall([&] { track->RemoveSink(&sink); });
    signaling->BlockingCall([&] { track = nullptr; });

    // The track has dropped its reference, and this extra Release() must not destroy the source
    // either. The test goes on using the source and ends its life with an explicit delete.
    EXPECT_EQ(source->Release(), rtc::RefCountReleaseStatus::kOtherRefsRemained);
    FrameCollector later;
    source->source()->AddOrUpdateSink(&later, rtc::VideoSinkWants());
    source->source()->OnFrame(makeFrame(patternPicture(32, 16), 2000));
    EXPECT_EQ(later.count(), 1u);
    source->source()->RemoveSink(&later);
    delete source;
    worker->Stop();
    signaling->Stop();
}
