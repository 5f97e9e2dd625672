#include "render_fixture.h"

#include <QCoreApplication>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <thread>

namespace zorva::test {

const std::array<Yuv, 4> kQuadrants = {Yuv{120, 100, 180}, Yuv{160, 160, 90}, Yuv{80, 200, 128},
                                       Yuv{200, 110, 110}};

QColor shaderColour(const Yuv& yuv)
{
    const double y = yuv.y / 255.0;
    const double u = yuv.u / 255.0 - 0.5;
    const double v = yuv.v / 255.0 - 0.5;
    auto channel = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
    return QColor(channel(y + 1.13983 * v), channel(y - 0.39465 * u - 0.58060 * v), channel(y + 2.03211 * u));
}

bool sameColour(const QColor& expected, const QColor& actual, int tolerance)
{
    return std::abs(expected.red() - actual.red()) <= tolerance &&
           std::abs(expected.green() - actual.green()) <= tolerance &&
           std::abs(expected.blue() - actual.blue()) <= tolerance;
}

void RenderViewTest::SetUp()
{
    window = new QWidget();
    window->resize(kViewWidth, kViewHeight);
    view = new ExposedVideoView(window);
    view->setGeometry(0, 0, kViewWidth, kViewHeight);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
}

void RenderViewTest::TearDown()
{
    delete window;
}

void RenderViewTest::feed(rtc::scoped_refptr<webrtc::VideoFrameBuffer> picture, webrtc::VideoRotation rotation)
{
    std::thread delivery([&] { view->OnFrame(makeFrame(picture, 0, rotation)); });
    delivery.join();
}

QImage RenderViewTest::grab()
{
    QCoreApplication::processEvents();
    return view->grabFramebuffer();
}

void RenderViewTest::expectColour(const QImage& image, int x, int y, const QColor& expected)
{
    const QColor actual = image.pixelColor(x, y);
    EXPECT_TRUE(sameColour(expected, actual)) << "at (" << x << ", " << y << "): expected " << expected.red() << ","
                                              << expected.green() << "," << expected.blue() << ", got "
                                              << actual.red() << "," << actual.green() << "," << actual.blue();
}

} // namespace zorva::test
