#pragma once

// A video view shown in a top-level window on the test display, fed from other threads, and the
// colours its shader gives. Thread affinity: the GUI thread (feeding starts threads of its own).

#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>

#include "core/q_mivo_video_view.h"
#include "video_test_util.h"

namespace zorva::test {

// A view whose GL callbacks the tests may call.
class ExposedVideoView : public QMivoVideoView {
public:
    using QMivoVideoView::QMivoVideoView;
    using QMivoVideoView::resizeGL;
};

// The quadrant colours of the test picture: top left, top right, bottom left, bottom right.
extern const std::array<Yuv, 4> kQuadrants;

// The colour the view's shader makes of one YUV value.
QColor shaderColour(const Yuv& yuv);
bool sameColour(const QColor& expected, const QColor& actual, int tolerance = 6);

class RenderViewTest : public ::testing::Test {
protected:
    static constexpr int kViewWidth = 320;
    static constexpr int kViewHeight = 480;

    void SetUp() override;
    void TearDown() override;
    // Delivers one frame to the view from a thread of its own, as WebRTC does.
    void feed(rtc::scoped_refptr<webrtc::VideoFrameBuffer> picture,
              webrtc::VideoRotation rotation = webrtc::kVideoRotation_0);
    QImage grab();
    // Checks the colour at a point of the grabbed picture.
    void expectColour(const QImage& image, int x, int y, const QColor& expected);

    QWidget* window = nullptr;
    ExposedVideoView* view = nullptr;
};

} // namespace zorva::test
