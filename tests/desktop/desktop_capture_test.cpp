// Desktop capture on the test display under openbox: window listing, the crop to a child widget,
// a letterboxed screen share with pause and resume, stopping, and an unknown source.

#include <QApplication>
#include <QScreen>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "core/q_desktop_track_source.h"
#include "core/q_mivo_desktop_capturer_callback.h"
#include "libyuv/convert.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "test_env.h"
#include "video_test_util.h"

using namespace zorva::test;

namespace {

void paintWith(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    // Without this a child widget would not fill itself with its own Window colour, and its
    // parent's background would show through.
    widget.setAutoFillBackground(true);
}

std::unique_ptr<webrtc::DesktopCapturer> windowCapturer()
{
    return webrtc::DesktopCapturer::CreateWindowCapturer(webrtc::DesktopCaptureOptions::CreateDefault());
}

// The wait blocks the thread that runs Qt's events, so they are processed before each check;
// otherwise windows would not be painted or resized while the test waits for just that.
bool waitProcessing(const std::function<bool()>& condition)
{
    return waitUntil([&] {
        QApplication::processEvents();
        return condition();
    });
}

// The luma, Cb and Cr that the conversion gives one colour.
std::array<int, 3> i420Of(const QColor& colour)
{
    const uint32_t pixel = 0xff000000u | static_cast<uint32_t>(colour.rgb() & 0xffffff);
    // I420 keeps one Cb and one Cr for each 2x2 block, so four equal pixels are the smallest input
    // that gives a full set of values. The strides follow from that: 8 bytes for two pixels, 2 for
    // luma, 1 for each chroma plane.
    uint32_t block[4] = {pixel, pixel, pixel, pixel};
    uint8_t y[4], u, v;
    libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(block), 8, y, 2, &u, 1, &v, 1, 2, 2);
    return {y[0], u, v};
}

// The chroma planes have half the width and height, so pixel (79, 39) uses the chroma sample (39,
// 19). A difference of up to 3 in each value is accepted.
bool pictureIs(const webrtc::I420BufferInterface& picture, int x, int y, const std::array<int, 3>& expected)
{
    const int luma = picture.DataY()[y * picture.StrideY() + x];
    const int cb = picture.DataU()[(y / 2) * picture.StrideU() + x / 2];
    const int cr = picture.DataV()[(y / 2) * picture.StrideV() + x / 2];
    return std::abs(luma - expected[0]) <= 3 && std::abs(cb - expected[1]) <= 3 && std::abs(cr - expected[2]) <= 3;
}

// Answers -1 when there is no capturer, the listing fails or the list is empty; the fixture's
// SetUp stops on that value.
webrtc::DesktopCapturer::SourceId firstScreenId()
{
    auto capturer = webrtc::DesktopCapturer::CreateScreenCapturer(webrtc::DesktopCaptureOptions::CreateDefault());
    webrtc::DesktopCapturer::SourceList screens;
    if (!capturer || !capturer->GetSourceList(&screens) || screens.empty())
        return -1;
    return screens.front().id;
}

} // namespace

TEST(DesktopCapture, QtWindowIsListedWithItsTitle)
{
    QWidget window;
    // The process id keeps the title apart from that of the same test running in another process
    // on this display.
    const QString title = QString("zorva share test %1").arg(QCoreApplication::applicationPid());
    window.setWindowTitle(title);
    paintWith(window, Qt::blue);
    window.resize(200, 150);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto capturer = windowCapturer();
    ASSERT_NE(capturer, nullptr);
    const auto id = static_cast<webrtc::DesktopCapturer::SourceId>(window.winId());
    // The window may take a moment to appear in the list, so the list is fetched anew at each
    // attempt. Both the id and the title have to match in the same entry.
    EXPECT_TRUE(waitProcessing([&] {
        webrtc::DesktopCapturer::SourceList windows;
        capturer->GetSourceList(&windows);
        for (const auto& source : windows)
            if (source.id == id && source.title == title.toStdString())
                return true;
        return false;
    }));
}

TEST(DesktopCapture, CropToAChildWidgetKeepsOnlyItsColour)
{
    QWidget window;
    window.setWindowTitle("zorva crop test");
    paintWith(window, Qt::red);
    window.resize(400, 300);
    auto* child = new QWidget(&window);
    paintWith(*child, Qt::green);
    child->setGeometry(100, 60, 120, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto capturer = windowCapturer();
    ASSERT_NE(capturer, nullptr);
    QMivoDesktopCapturerCallback callback(QMivoDesktopCapturerCallback::kCaptureMode);
    callback.setClipRectReference(window.windowHandle(), child);
    EXPECT_EQ(callback.getClipRectReferenceWidget(), child);
    std::optional<QI420Buffer> picture;
    // The function stores each delivered picture in the local variable, which the loops below
    // empty before every capture.
    callback.getCapturerBuffer([&](const QI420Buffer& buffer) { picture = buffer; });
    ASSERT_TRUE(capturer->SelectSource(static_cast<webrtc::DesktopCapturer::SourceId>(window.winId())));
    // The capturer must know its callback before the first CaptureFrame, since that is where
    // results go.
    capturer->Start(&callback);

    // The expected values come from the same kind of conversion as the picture, so its rounding is
    // already included.
    const auto green = i420Of(Qt::green);
    const bool gotGreen = waitProcessing([&] {
        // Emptying the variable first means that a capture which delivers nothing cannot pass on
        // the picture of an earlier attempt.
        picture.reset();
        capturer->CaptureFrame();
        return picture && picture->getSize() == QSize(120, 80) && pictureIs(*picture->getBuffer(), 60, 40, green);
    });
    ASSERT_TRUE(gotGreen) << (picture ? picture->getSize().width() : -1);
    const auto buffer = picture->getBuffer();
    // The corners are the pixels that a crop shifted or sized wrongly would fill with the window's
    // red; the middle alone would still be green.
    for (QPoint p : {QPoint(0, 0), QPoint(119, 0), QPoint(0, 79), QPoint(119, 79)})
        EXPECT_TRUE(pictureIs(*buffer, p.x(), p.y(), green)) << p.x() << "," << p.y();

    // The widget's new geometry reaches the capture once it is resized.
    child->setGeometry(20, 200, 80, 40);
    // The old crop cannot satisfy this, since its size was 120x80. The first and last pixels, (0,
    // 0) and (79, 39), show that the new position was followed as well as the new size.
    const bool followed = waitProcessing([&] {
        picture.reset();
        capturer->CaptureFrame();
        return picture && picture->getSize() == QSize(80, 40) && pictureIs(*picture->getBuffer(), 0, 0, green) &&
               pictureIs(*picture->getBuffer(), 79, 39, green);
    });
    EXPECT_TRUE(followed);
}

class ScreenShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A white window over the whole screen (above the windows of tests running beside this one),
        // so that the letterbox shows against the picture.
        cover.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        paintWith(cover, Qt::white);
        cover.setGeometry(QApplication::primaryScreen()->geometry());
        cover.show();
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a
        // visible cover and a valid screen id.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
        screenId = firstScreenId();
        ASSERT_NE(screenId, -1);
    }

    // The cover is a member so that it stays on the screen for the whole test body, not just
    // during SetUp.
    QWidget cover;
    webrtc::DesktopCapturer::SourceId screenId = -1;
};

TEST_F(ScreenShare, LetterboxedToTheMaximumFirstPictureMeasuredPauseAndResume)
{
    const QSize screen = QApplication::primaryScreen()->geometry().size();
    // The row numbers checked below hold for this screen size alone, so another size stops the
    // test here.
    ASSERT_EQ(screen, QSize(1280, 720));
    // 1280x720 into 640x480: factor 0.5, fitted 640x360, 60 black lines above and below.
    QDesktopTrackSource share(QDesktopShareOptions(1, screenId, "screen", 20, 640, 480));
    FrameCollector sink;
    share.source()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
    // Pausing before the start makes sure that no picture reaches the sink before the count of 0
    // is checked.
    share.pauseCapture();
    share.startCapture();
    ASSERT_TRUE(share.isCapturing());
    // The size is known as soon as startCapture returns, even while paused, and it is that of the
    // letterboxed output, not of the 640x360 picture within it.
    EXPECT_EQ(share.getCaptureActualSize(), QSize(640, 480));
    // Paused: the loop captures nothing, and the first picture only measured the size.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(sink.count(), 0u);

    share.resumeCapture();
    ASSERT_TRUE(waitUntil([&] { return sink.count() >= 2; }));
    const auto frame = sink.frames().back();
    ASSERT_EQ(frame.width(), 640);
    ASSERT_EQ(frame.height(), 480);
    const auto picture = frame.video_frame_buffer()->ToI420();
    const auto black = i420Of(Qt::black);
    const auto white = i420Of(Qt::white);
    // The picture takes rows 60 to 419. Rows 59 and 420 are the black lines next to it, while the
    // white checks at 61 and 418 stay one row inside its edges.
    for (int y : {0, 59, 420, 479})
        EXPECT_TRUE(pictureIs(*picture, 320, y, black)) << "line " << y;
    for (int y : {61, 240, 418})
        EXPECT_TRUE(pictureIs(*picture, 600, y, white)) << "line " << y;

    share.pauseCapture();
    // One capture may still be under way when the pause is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The count is taken after 150 ms, three periods at 20 frames a second, so that a late picture
    // is already included. The next 300 ms cover six periods, in which a loop that ignored the
    // pause would add to it.
    const size_t paused = sink.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink.count(), paused);
    EXPECT_TRUE(share.isPaused());

    share.resumeCapture();
    EXPECT_TRUE(waitUntil([&] { return sink.count() > paused; }));
    share.stopCapture();
    EXPECT_FALSE(share.isCapturing());
    // Checked straight after stopCapture, so that call must not return before the capture loop has
    // ended.
    EXPECT_TRUE(share.isFinished());
    // The sink is declared after the share and is therefore destroyed first, so it has to be
    // detached while it still exists.
    share.source()->RemoveSink(&sink);
}

TEST_F(ScreenShare, StopReturnsWithinACapturePeriod)
{
    for (int fps : {2, 0}) {
        SCOPED_TRACE(fps);
        // A frame rate below 1 is paced at one frame a second.
        QDesktopTrackSource share(QDesktopShareOptions(1, screenId, "screen", fps, 1280, 720));
        share.startCapture();
        ASSERT_TRUE(share.isCapturing());
        EXPECT_EQ(share.getCaptureActualSize(), QSize(1280, 720));
        // 50 ms is well short of either period, so the stop comes early in the pacing and a full
        // period could still lie ahead.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto started = std::chrono::steady_clock::now();
        share.stopCapture();
        const auto took = std::chrono::steady_clock::now() - started;
        // The limit is one period plus 500 ms of slack: 1000 ms for 2 frames a second and 1500 ms
        // for 0, where max also avoids a division by zero.
        EXPECT_LT(took, std::chrono::milliseconds(1000 / std::max(1, fps) + 500));
        EXPECT_TRUE(share.isFinished());
    }
}

TEST(DesktopShare, UnknownSourceIsReportedAndNothingIsCaptured)
{
    LogCapture log;
    for (int type : {1, 2}) {
        QDesktopTrackSource share(QDesktopShareOptions(type, 2147483632L, "nothing", 10, 640, 480));
        share.startCapture();
        EXPECT_FALSE(share.isCapturing());
        EXPECT_FALSE(share.isRunning());
        EXPECT_EQ(share.getCaptureActualSize(), QSize(0, 0));
    }
    // The log spans both types, so this shows that the message was written at least once, not once
    // for each type.
    EXPECT_TRUE(
        log.contains("[ERROR] qdesktop_track_source::startCapture() | Not find the specified desktop source 2147483632"));
}

TEST(DesktopShare, ValueTypesAndMetacast)
{
    QDesktopCapturerSource source(2, 77, "title");
    source.setThumbnail(QImage(4, 4, QImage::Format_RGB32));
    const QDesktopShareOptions options(source, 15, 1280, 720);
    EXPECT_EQ(options.getType(), 2);
    EXPECT_EQ(options.getId(), 77);
    EXPECT_EQ(options.getLabel(), "title");
    EXPECT_EQ(options.getMaxFps(), 15);
    EXPECT_EQ(options.getMaxWidth(), 1280);
    EXPECT_EQ(options.getMaxHeight(), 720);
    const QDesktopCapturerSource copy = source;
    // The copy carries the thumbnail set after construction, and an icon that was not set reads as
    // a null image.
    EXPECT_EQ(copy.getThumbnail().size(), QSize(4, 4));
    EXPECT_TRUE(copy.getAppIcon().isNull());

    QDesktopTrackSource share(options);
    for (const char* name : {"QDesktopTrackSource", "webrtc::VideoTrackSource", "QTrackCapturerHandle"})
        EXPECT_NE(share.qt_metacast(name), nullptr) << name;
    // The object lives on the stack, so Release must not delete it. It reports that references
    // remain, and the object is still used afterwards.
    EXPECT_EQ(share.Release(), rtc::RefCountReleaseStatus::kOtherRefsRemained);
    EXPECT_EQ(share.state(), webrtc::MediaSourceInterface::kLive);
}
