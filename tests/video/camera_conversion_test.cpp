// The conversion of camera frames into I420 pictures, seen from a sink of the track source.

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "camera_frames.h"
#include "core/q_video_track_source.h"
#include "video_test_util.h"

using namespace zorva::test;

namespace {

enum class Backing { QtMemory,
                     OwnPlanes };

struct ConversionCase {
    const char* name;
    QVideoFrame::PixelFormat format;
    int width;
    int height;
    int lumaStride;
    int chromaStride;
    Backing backing = Backing::QtMemory;
    int planeGap = 0;
};

class SourceWithSink {
public:
    SourceWithSink() { source.source()->AddOrUpdateSink(&sink, rtc::VideoSinkWants()); }
    ~SourceWithSink() { source.source()->RemoveSink(&sink); }
    QVideoTrackSource source;
    FrameCollector sink;
};

QVideoFrame frameFor(const ConversionCase& c, const webrtc::I420BufferInterface& picture)
{
    std::vector<PlaneLayout> planes;
    const QByteArray bytes = layOutPicture(c.format, picture, c.lumaStride, c.chromaStride, c.planeGap, &planes);
    if (c.backing == Backing::QtMemory)
        return memoryFrame(c.format, bytes, c.width, c.height, c.lumaStride);
    QVideoFrame frame(new PlanarTestBuffer(bytes, planes), QSize(c.width, c.height), c.format);
    frame.map(QAbstractVideoBuffer::ReadOnly);
    return frame;
}

QByteArray jpegOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 100);
    return bytes;
}

QVideoFrame jpegFrame(const QByteArray& bytes, int width, int height)
{
    return memoryFrame(QVideoFrame::Format_Jpeg, bytes, width, height, 0);
}

} // namespace

TEST(CameraConversion, EveryFormatAndLayoutGivesTheSamePicture)
{
    using F = QVideoFrame;
    const std::vector<ConversionCase> cases = {
        {"YUV420P packed", F::Format_YUV420P, 64, 48, 64, 32},
        {"YUV420P padded", F::Format_YUV420P, 64, 48, 80, 48},
        {"YUV420P odd packed", F::Format_YUV420P, 33, 17, 33, 17},
        {"YUV420P odd padded", F::Format_YUV420P, 33, 17, 40, 24},
        {"YUV420P own planes with gaps", F::Format_YUV420P, 33, 17, 48, 32, Backing::OwnPlanes, 48},
        {"YV12 packed", F::Format_YV12, 64, 48, 64, 32},
        {"YV12 padded", F::Format_YV12, 64, 48, 96, 64},
        {"NV12 packed", F::Format_NV12, 64, 48, 64, 64},
        {"NV12 padded", F::Format_NV12, 64, 48, 80, 80},
        {"NV12 odd packed", F::Format_NV12, 33, 17, 33, 34},
        {"NV12 odd padded", F::Format_NV12, 33, 17, 40, 40},
        {"NV12 own planes with gaps", F::Format_NV12, 33, 17, 48, 64, Backing::OwnPlanes, 48},
        {"NV21 packed", F::Format_NV21, 64, 48, 64, 64},
        {"NV21 padded", F::Format_NV21, 64, 48, 80, 80},
        {"YUYV packed", F::Format_YUYV, 64, 48, 128, 0},
        {"YUYV padded", F::Format_YUYV, 64, 48, 160, 0},
        {"YUYV odd", F::Format_YUYV, 33, 17, 68, 0},
        {"UYVY packed", F::Format_UYVY, 64, 48, 128, 0},
        {"UYVY padded", F::Format_UYVY, 64, 48, 144, 0},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        SourceWithSink fixture;
        const auto reference = patternPicture(c.width, c.height);
        fixture.source.presentVideoFrame(frameFor(c, *reference));
        const auto frames = fixture.sink.frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].rotation(), webrtc::kVideoRotation_0);
        EXPECT_EQ(pictureDifference(*reference, *frames[0].video_frame_buffer()->ToI420()), "");
    }
}

TEST(CameraConversion, SwappedChromaFormatsExchangeCbAndCr)
{
    const auto reference = patternPicture(16, 8);
    const struct {
        QVideoFrame::PixelFormat format, swapped;
        int chromaStride;
    } pairs[] = {{QVideoFrame::Format_YUV420P, QVideoFrame::Format_YV12, 8},
                 {QVideoFrame::Format_NV12, QVideoFrame::Format_NV21, 16}};
    for (const auto& pair : pairs) {
        SourceWithSink fixture;
        const QByteArray bytes = layOutPicture(pair.format, *reference, 16, pair.chromaStride);
        fixture.source.presentVideoFrame(memoryFrame(pair.format, bytes, 16, 8, 16));
        fixture.source.presentVideoFrame(memoryFrame(pair.swapped, bytes, 16, 8, 16));
        const auto frames = fixture.sink.frames();
        ASSERT_EQ(frames.size(), 2u);
        const auto first = frames[0].video_frame_buffer()->ToI420();
        const auto second = frames[1].video_frame_buffer()->ToI420();
        EXPECT_EQ(std::memcmp(first->DataY(), second->DataY(), 16 * 8), 0);
        EXPECT_EQ(std::memcmp(first->DataU(), second->DataV(), 8 * 4), 0);
        EXPECT_EQ(std::memcmp(first->DataV(), second->DataU(), 8 * 4), 0);
    }
}

TEST(CameraConversion, JpegIsDecodedToItsColour)
{
    QImage image(32, 16, QImage::Format_RGB32);
    const int r = 200, g = 60, b = 30;
    image.fill(QColor(r, g, b));
    SourceWithSink fixture;
    fixture.source.presentVideoFrame(jpegFrame(jpegOf(image), 32, 16));
    const auto frames = fixture.sink.frames();
    ASSERT_EQ(frames.size(), 1u);
    const auto picture = frames[0].video_frame_buffer()->ToI420();
    // JPEG carries full-range BT.601 YCbCr, which the decoder hands over unchanged.
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
    const double cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
    EXPECT_NEAR(picture->DataY()[8 * picture->StrideY() + 16], y, 3);
    EXPECT_NEAR(picture->DataU()[4 * picture->StrideU() + 8], cb, 3);
    EXPECT_NEAR(picture->DataV()[4 * picture->StrideV() + 8], cr, 3);
}

TEST(CameraConversion, FramesThatCannotBeConvertedAreDropped)
{
    QImage image(32, 16, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QByteArray validJpeg = jpegOf(image);
    QByteArray corruptJpeg = validJpeg;
    for (int i = 2; i < corruptJpeg.size(); ++i)
        corruptJpeg[i] = static_cast<char>(i * 37);
    const QByteArray shortYuyv(128 * 10, '\x40');

    const struct {
        const char* name;
        QVideoFrame frame;
    } cases[] = {
        {"corrupt JPEG", jpegFrame(corruptJpeg, 32, 16)},
        {"JPEG of another size than the frame", jpegFrame(validJpeg, 64, 16)},
        {"bytes per line beyond the data", memoryFrame(QVideoFrame::Format_YUYV, shortYuyv, 64, 48, 128)},
        {"bytes per line shorter than a line", memoryFrame(QVideoFrame::Format_YUYV, shortYuyv, 64, 10, 100)},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceWithSink fixture;
        fixture.source.presentVideoFrame(c.frame);
        EXPECT_EQ(fixture.sink.count(), 0u);
    }
    EXPECT_GE(log.lines().size(), std::size(cases));
}

TEST(CameraConversion, UnsupportedFormatWritesQtDebugLineAndDeliversNothing)
{
    QtMessageCapture messages;
    SourceWithSink fixture;
    fixture.source.presentVideoFrame(memoryFrame(QVideoFrame::Format_ARGB32, QByteArray(16 * 4 * 4, '\0'), 16, 4, 64));
    EXPECT_EQ(fixture.sink.count(), 0u);
    EXPECT_TRUE(messages.messages().contains("Unsupported video frame format Format_ARGB32"))
        << messages.messages().join("\n").toStdString();

    // The source stays usable.
    const auto reference = patternPicture(16, 8);
    fixture.source.presentVideoFrame(
        memoryFrame(QVideoFrame::Format_YUV420P, layOutPicture(QVideoFrame::Format_YUV420P, *reference, 16, 8), 16, 8,
                    16));
    EXPECT_EQ(fixture.sink.count(), 1u);
}
