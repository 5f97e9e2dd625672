// The camera surface: which frames it takes, and its capture flags without a camera.

#include <gtest/gtest.h>

#include "camera_frames.h"
#include "core/q_camera_track_source.h"
#include "video_test_util.h"

using namespace zorva::test;

namespace {

class CameraSurface : public ::testing::Test {
protected:
    CameraSurface()
        : camera(QCameraSource(QCameraInfo()))
    {
        camera.source()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    }
    ~CameraSurface() override { camera.source()->RemoveSink(&sink); }

    QVideoFrame unmappedFrame()
    {
        const auto picture = patternPicture(16, 8);
        QVideoFrame frame = memoryFrame(QVideoFrame::Format_NV12,
                                        layOutPicture(QVideoFrame::Format_NV12, *picture, 16, 16), 16, 8, 16);
        frame.unmap();
        return frame;
    }

    QCameraTrackSource camera;
    FrameCollector sink;
};

} // namespace

TEST_F(CameraSurface, OffersTheSevenFormatsForEveryHandleType)
{
    const QList<QVideoFrame::PixelFormat> expected = {
        QVideoFrame::Format_NV12, QVideoFrame::Format_NV21, QVideoFrame::Format_YUYV, QVideoFrame::Format_UYVY,
        QVideoFrame::Format_YUV420P, QVideoFrame::Format_YV12, QVideoFrame::Format_Jpeg};
    for (auto type : {QAbstractVideoBuffer::NoHandle, QAbstractVideoBuffer::GLTextureHandle,
                      QAbstractVideoBuffer::UserHandle})
        EXPECT_EQ(camera.supportedPixelFormats(type), expected);
}

TEST_F(CameraSurface, TakesMappedAndUnmappedFramesAndLeavesThemAsTheyWere)
{
    QVideoFrame unmapped = unmappedFrame();
    EXPECT_TRUE(camera.present(unmapped));
    EXPECT_FALSE(unmapped.isMapped());

    QVideoFrame mapped = unmappedFrame();
    mapped.map(QAbstractVideoBuffer::ReadOnly);
    EXPECT_TRUE(camera.present(mapped));
    EXPECT_TRUE(mapped.isMapped());

    ASSERT_EQ(sink.count(), 2u);
    EXPECT_EQ(pictureDifference(*patternPicture(16, 8), *sink.frames()[1].video_frame_buffer()->ToI420()), "");
}

TEST_F(CameraSurface, InvalidUnmappableAndPausedFrames)
{
    EXPECT_FALSE(camera.present(QVideoFrame()));

    LogCapture log;
    QVideoFrame unmappable(new UnmappableBuffer(), QSize(16, 8), QVideoFrame::Format_NV12);
    EXPECT_TRUE(camera.present(unmappable));
    EXPECT_EQ(log.lines().size(), 1u);

    camera.pauseCapture();
    EXPECT_TRUE(camera.present(unmappedFrame()));
    EXPECT_EQ(sink.count(), 0u);

    camera.resumeCapture();
    EXPECT_TRUE(camera.present(unmappedFrame()));
    EXPECT_EQ(sink.count(), 1u);
}

TEST_F(CameraSurface, FlagsWithANullCamera)
{
    for (const char* name : {"QCameraTrackSource", "QVideoTrackSource", "QTrackCapturerHandle"})
        EXPECT_NE(camera.qt_metacast(name), nullptr) << name;

    EXPECT_FALSE(camera.isCapturing());
    EXPECT_FALSE(camera.isPaused());
    EXPECT_TRUE(camera.getCameraInfo().isNull());
    EXPECT_TRUE(camera.supportedViewfinderResolutions().isEmpty());

    camera.stopCapture();
    EXPECT_FALSE(camera.isCapturing());

    camera.startCapture();
    EXPECT_FALSE(camera.isCapturing());

    camera.pauseCapture();
    EXPECT_TRUE(camera.isPaused());
    camera.stopCapture();
    EXPECT_FALSE(camera.isPaused());
    EXPECT_FALSE(camera.isCapturing());
}

TEST(CameraSource, KeepsCameraAndSettings)
{
    QCameraSource source{QCameraInfo()};
    EXPECT_TRUE(source.getCapturerSettings().isNull());
    QCameraViewfinderSettings settings;
    settings.setResolution(640, 480);
    settings.setPixelFormat(QVideoFrame::Format_YUYV);
    source.setCapturerSettings(settings);
    const QCameraSource copy = source;
    EXPECT_EQ(copy.getCapturerSettings(), settings);
    EXPECT_TRUE(copy.getCameraInfo().isNull());
    EXPECT_TRUE(copy.supportedViewfinderSettings().isEmpty());
}
