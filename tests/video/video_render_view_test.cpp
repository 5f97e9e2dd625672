// The render view on the test display: fit, fill, mirror, rotation, pause, strides, the buffer's
// log lines, the GL objects of a new context, and a set-up that fails.

#include <QtTest/QTest>

#include "core/opengl_exception.h"
#include "render_fixture.h"

using namespace zorva::test;

namespace {

const QColor kBlack(0, 0, 0);

rtc::scoped_refptr<webrtc::I420Buffer> testPicture(int width = 640, int height = 480)
{
    return quadrantPicture(width, height, kQuadrants);
}

// A pixel position in the grabbed image and the colour expected there.
struct Probe {
    int x, y;
    QColor colour;
};

} // namespace

// One frame is fed, then the view is grabbed again under each setting, so a new scale type or
// mirror flag has to act on the picture already delivered. Fit leaves the picture on rows 120 to
// 359, so y 180 and 300 are the quadrant centres and y 40 and 440 lie in the bars. Fill cuts 160
// columns from either side: view column 40 shows picture column 200, still left of the split at
// 320. Mirroring swaps left and right but not top and bottom.
TEST_F(RenderViewTest, FitFillAndMirrorPlaceTheQuadrants)
{
    const QColor tl = shaderColour(kQuadrants[0]), tr = shaderColour(kQuadrants[1]);
    const QColor bl = shaderColour(kQuadrants[2]), br = shaderColour(kQuadrants[3]);
    const struct {
        const char* name;
        int scaleType;
        bool mirror;
        std::vector<Probe> probes;
    } cases[] = {
        // 640x480 into 320x480: fit draws 320x240 with bars above and below.
        {"fit", 0, false, {{80, 180, tl}, {240, 180, tr}, {80, 300, bl}, {240, 300, br}, {160, 40, kBlack}, {160, 440, kBlack}}},
        // Fill draws 640x480 and the view shows its middle half.
        {"fill", 1, false, {{40, 120, tl}, {280, 120, tr}, {40, 360, bl}, {280, 360, br}, {2, 2, tl}, {317, 477, br}}},
        {"fit mirrored", 0, true, {{80, 180, tr}, {240, 180, tl}, {80, 300, br}, {240, 300, bl}}},
    };
    feed(testPicture());
    EXPECT_EQ(view->frameSize(), QSize(640, 480));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->setScaleType(c.scaleType);
        view->setMirror(c.mirror);
        const QImage image = grab();
        // The probes are pixel positions in a view-sized image; in a grab of another size they
        // would hit other parts of the picture, so the test stops here.
        ASSERT_EQ(image.size(), QSize(kViewWidth, kViewHeight));
        for (const Probe& probe : c.probes)
            expectColour(image, probe.x, probe.y, probe.colour);
    }
}

// The turned picture is 480x640 and fits 320x480 at a scale of 2/3, about 320x427, which leaves
// bars of some 27 rows above and below. The quadrant centres then fall near rows 133 and 346, and
// row 5 is in the upper bar.
TEST_F(RenderViewTest, RotatedFrameIsDrawnTurned)
{
    feed(testPicture(), webrtc::kVideoRotation_90);
    // The reported size is the one after rotation, with width and height exchanged.
    EXPECT_EQ(view->frameSize(), QSize(480, 640));
    // Turned clockwise: the top-left quadrant goes to the top right, and so on round.
    const QImage image = grab();
    expectColour(image, 240, 133, shaderColour(kQuadrants[0]));
    expectColour(image, 240, 346, shaderColour(kQuadrants[1]));
    expectColour(image, 80, 346, shaderColour(kQuadrants[3]));
    expectColour(image, 80, 133, shaderColour(kQuadrants[2]));
    expectColour(image, 160, 5, kBlack);
}

// A frame delivered during the pause may change neither the reported size nor the drawn picture.
// Both picture sizes are 4:3 and fit the same area of the view, so one probe position serves for
// before and after.
TEST_F(RenderViewTest, PausedViewKeepsTheLastPicture)
{
    feed(testPicture());
    view->pause();
    const Yuv flat{60, 140, 140};
    feed(quadrantPicture(320, 240, {flat, flat, flat, flat}));
    EXPECT_EQ(view->frameSize(), QSize(640, 480));
    expectColour(grab(), 80, 180, shaderColour(kQuadrants[0]));

    view->resume();
    // The picture is fed again after resume(), so the test does not depend on what became of the
    // one delivered during the pause.
    feed(quadrantPicture(320, 240, {flat, flat, flat, flat}));
    EXPECT_EQ(view->frameSize(), QSize(320, 240));
    expectColour(grab(), 80, 180, shaderColour(flat));
}

// Padding at the end of the rows must not reach the screen. The second size has odd sides: its
// padded strides are 397 for luma and 207 for chroma, so row starts share no even alignment and
// the chroma width is rounded up, (333 + 1) / 2 = 167.
TEST_F(RenderViewTest, PaddedPictureRendersLikeAPackedOne)
{
    for (QSize size : {QSize(640, 480), QSize(333, 241)}) {
        SCOPED_TRACE(size.width());
        feed(patternPicture(size.width(), size.height()));
        const QImage packed = grab();
        feed(patternPicture(size.width(), size.height(), size.width() + 64, (size.width() + 1) / 2 + 40));
        EXPECT_TRUE(grab() == packed);
    }
}

TEST_F(RenderViewTest, BufferAndViewSizesAreLogged)
{
    // The capture has to exist before the first feed, because the first size has a log line of its
    // own without the word "changed".
    LogCapture log;
    for (QSize size : {QSize(640, 480), QSize(320, 240), QSize(640, 480), QSize(1280, 720)})
        feed(testPicture(size.width(), size.height()));
    const std::vector<std::string> expected = {
        "[DEBUG] qvideorenderview::InitDrawBuffer() | video size 640 480",
        "[DEBUG] qvideorenderview::InitDrawBuffer() | video size changed 320 240",
        "[DEBUG] qvideorenderview::InitDrawBuffer() | video size changed 640 480",
        "[DEBUG] qvideorenderview::InitDrawBuffer() | video size changed 1280 720",
    };
    // The whole list is compared, so a missing, repeated or additional line fails. This has to
    // come before the resizeGL() calls, which log too.
    EXPECT_EQ(log.lines(), expected);

    // resizeGL() is called directly here, so the context that Qt would otherwise make current is
    // made current by hand. A height of 0 is expected to be logged as 1; the second call puts the
    // real size back.
    view->makeCurrent();
    view->resizeGL(200, 0);
    view->resizeGL(kViewWidth, kViewHeight);
    view->doneCurrent();
    EXPECT_TRUE(log.contains("[DEBUG] qvideorenderview::resizeGL() | resizeGL 200 1"));
}

// A QOpenGLWidget gets a new context when it moves to another top-level window, so GL objects of
// the old one are of no use there. No frame is fed after the move: the second grab has to show the
// picture delivered before it.
TEST_F(RenderViewTest, ViewMovedToAnotherWindowReleasesItsGlObjectsAndDrawsAgain)
{
    feed(testPicture());
    expectColour(grab(), 80, 180, shaderColour(kQuadrants[0]));

    LogCapture log;
    QWidget other;
    other.resize(kViewWidth, kViewHeight);
    view->setParent(&other);
    view->setGeometry(0, 0, kViewWidth, kViewHeight);
    // setParent() hides a widget, so the view has to be shown again explicitly.
    view->show();
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    expectColour(grab(), 80, 180, shaderColour(kQuadrants[0]));
    EXPECT_TRUE(log.contains("[DEBUG] qvideorenderview::releaseGL() | GL objects released"));
    // The view is now a child of the local window, which would delete it on leaving the scope.
    // Deleting it first and clearing the pointer leaves nothing dangling in the fixture.
    delete view;
    view = nullptr;
}

namespace {

// Replaces the fragment shader alone; the vertex shader still comes from the base class, so the
// failure is confined to one compile step.
class BrokenShaderView : public QMivoVideoView {
protected:
    const char* shaderSource(QOpenGLShader::ShaderType type) const override
    {
        return type == QOpenGLShader::Fragment ? "void main(void) { this is not GLSL }"
                                               : QMivoVideoView::shaderSource(type);
    }
};

} // namespace

TEST(RenderViewSetUp, ShaderThatDoesNotCompileLeavesTheViewBlack)
{
    LogCapture log;
    QWidget window;
    window.resize(160, 120);
    auto* view = new BrokenShaderView;
    view->setParent(&window);
    view->setGeometry(0, 0, 160, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The frame comes from a second thread, joined at once, so that its delivery is over before
    // the grab. A 64x48 picture fits 160x120 without bars, so black at the centre cannot be a bar.
    std::thread([&] { view->OnFrame(makeFrame(quadrantPicture(64, 48, kQuadrants), 0)); }).join();
    const QImage image = view->grabFramebuffer();
    EXPECT_TRUE(sameColour(kBlack, image.pixelColor(80, 60), 0));
    EXPECT_TRUE(log.contains(
        "[ERROR] qvideorenderview::initializeGL() | the video shaders did not compile, the view stays black"));
}

// The clone belongs to the caller, hence the unique_ptr, and raise() on it must throw something a
// handler for OpenGlException catches.
TEST(OpenGlExceptionTest, CloneRaisesACopy)
{
    const OpenGlException original;
    std::unique_ptr<OpenGlException> copy(original.clone());
    EXPECT_THROW(copy->raise(), OpenGlException);
}
