// The screen and window listing on the test display under openbox, with windows of the test's own
// X connection: titled and untitled, in plain colours, with and without an application icon.
// Other tests may have windows of their own on the same display, so every check on the whole list
// holds for any window, and the test's own windows are found by their ids.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/q_desktop_source_listing.h"
#include "modules/desktop_capture/desktop_capture_options.h"
#include "platform/x11/x11_error_guard.h"
#include "test_env.h"

// Xlib's macros (None, Bool...) collide with other headers: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kThumbnailSide = 150;

// One top-level window of a plain colour on an X connection of its own, managed by openbox.
// WebRTC's window capturer lists only windows that have a name; an untitled window is given a name
// that holds one NUL byte, which reads back as an empty title.
class TestWindow {
public:
    TestWindow(int width, int height, unsigned long rgb, const std::string& title = {})
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, width, height, 0, 0, rgb);
        const std::string name = title.empty() ? std::string(1, '\0') : title;
        XChangeProperty(m_display, m_window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~TestWindow()
    {
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    long id() const { return static_cast<long>(m_window); }

    // A square icon of one colour, in the property's layout: width, height, ARGB pixels.
    void setIcon(int side, unsigned long argb)
    {
        std::vector<long> items{side, side};
        items.insert(items.end(), static_cast<size_t>(side * side), static_cast<long>(argb));
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(items.data()),
                        static_cast<int>(items.size()));
        XSync(m_display, False);
    }

private:
    Display* m_display;
    Window m_window = 0;
};

std::optional<QDesktopCapturerSource> entryWithId(const QList<QDesktopCapturerSource>& entries, long id)
{
    for (const auto& entry : entries)
        if (entry.getId() == id)
            return entry;
    return std::nullopt;
}

// Tells whether the centre of a captured frame has been drawn (is not black).
class CentreProbe : public webrtc::DesktopCapturer::Callback {
public:
    void OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override
    {
        drawn = false;
        if (result != webrtc::DesktopCapturer::Result::SUCCESS || !frame || frame->size().is_empty())
            return;
        const uint8_t* pixel =
            frame->GetFrameDataAtPos(webrtc::DesktopVector(frame->size().width() / 2, frame->size().height() / 2));
        drawn = (pixel[0] | pixel[1] | pixel[2]) != 0;
    }
    bool drawn = false;
};

// Waits until the window capturer lists every window and captures each one drawn.
bool waitUntilListed(const std::vector<const TestWindow*>& windows)
{
    auto capturer = webrtc::DesktopCapturer::CreateWindowCapturer(webrtc::DesktopCaptureOptions::CreateDefault());
    if (!capturer)
        return false;
    CentreProbe probe;
    capturer->Start(&probe);
    return zorva::test::waitUntil([&] {
        webrtc::DesktopCapturer::SourceList sources;
        capturer->GetSourceList(&sources);
        for (const TestWindow* window : windows) {
            bool found = false;
            for (const auto& source : sources)
                found = found || static_cast<long>(source.id) == window->id();
            if (!found || !capturer->SelectSource(window->id()))
                return false;
            capturer->CaptureFrame();
            if (!probe.drawn)
                return false;
        }
        return true;
    });
}

bool isOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 255)
                return false;
    return true;
}

bool closeTo(QRgb pixel, QColor expected)
{
    return std::abs(qRed(pixel) - expected.red()) <= 8 && std::abs(qGreen(pixel) - expected.green()) <= 8 &&
           std::abs(qBlue(pixel) - expected.blue()) <= 8;
}

void expectWellFormedThumbnail(const QDesktopCapturerSource& entry)
{
    const QImage thumbnail = entry.getThumbnail();
    ASSERT_FALSE(thumbnail.isNull()) << entry.getLabel().toStdString();
    EXPECT_LE(thumbnail.width(), kThumbnailSide);
    EXPECT_LE(thumbnail.height(), kThumbnailSide);
    EXPECT_EQ(thumbnail.width() % 4, 0);
    EXPECT_EQ(thumbnail.height() % 4, 0);
    EXPECT_TRUE(isOpaque(thumbnail)) << entry.getLabel().toStdString();
}

class DesktopListing : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (DISPLAY unset): run through scripts/test";
        // The tests make WebRTC's capturers themselves too, beside the listing: they need the
        // listing's guard from the start, or a window another test closes ends this process.
        zorva::x11::guardAgainstVanishedWindows();
    }
};

TEST_F(DesktopListing, TypesOtherThanZeroOneAndTwoListNothing)
{
    for (int type : {3, -1, 100})
        EXPECT_TRUE(QDesktopSourceListing::list(type).isEmpty()) << type;
}

TEST_F(DesktopListing, ScreensComeFirstWithTheirTitlesOrNumberedLabels)
{
    TestWindow window(200, 150, 0xff0000, "zorva listing titled");
    ASSERT_TRUE(waitUntilListed({&window}));
    auto screenCapturer =
        webrtc::DesktopCapturer::CreateScreenCapturer(webrtc::DesktopCaptureOptions::CreateDefault());
    ASSERT_NE(screenCapturer, nullptr);
    webrtc::DesktopCapturer::SourceList screens;
    ASSERT_TRUE(screenCapturer->GetSourceList(&screens));
    ASSERT_FALSE(screens.empty());

    const auto all = QDesktopSourceListing::list(QDesktopSourceListing::kScreensAndWindows);
    ASSERT_GT(all.size(), static_cast<int>(screens.size()));
    for (int i = 0; i < all.size(); ++i) {
        const bool screen = i < static_cast<int>(screens.size());
        EXPECT_EQ(all[i].getType(), screen ? 1 : 2) << i;
        if (screen) {
            EXPECT_EQ(all[i].getId(), static_cast<long>(screens[i].id));
            const QString title = QString::fromStdString(screens[i].title);
            EXPECT_EQ(all[i].getLabel(), title.isEmpty() ? QString("screen:%1").arg(i + 1) : title);
            EXPECT_TRUE(all[i].getAppIcon().isNull());
            // The screen is 1280 x 720: 150 / 1280 fits it into 148 x 84.
            EXPECT_EQ(all[i].getThumbnail().size(), QSize(148, 84));
        }
        expectWellFormedThumbnail(all[i]);
    }
    const auto titled = entryWithId(all, window.id());
    ASSERT_TRUE(titled);
    EXPECT_EQ(titled->getLabel(), "zorva listing titled");
}

TEST_F(DesktopListing, UntitledWindowsAreNumberedByTheirPlaceInTheList)
{
    TestWindow first(120, 90, 0x00ff00);
    TestWindow second(120, 90, 0x0000ff);
    ASSERT_TRUE(waitUntilListed({&first, &second}));
    for (int type : {0, 2}) {
        const auto entries = QDesktopSourceListing::list(type);
        int untitled = 0;
        for (int i = 0; i < entries.size(); ++i) {
            if (entries[i].getId() == first.id() || entries[i].getId() == second.id()) {
                ++untitled;
                EXPECT_EQ(entries[i].getLabel(), QString("window:%1").arg(i + 1)) << "type " << type;
            }
            if (type == 2) {
                EXPECT_EQ(entries[i].getType(), 2);
            }
        }
        EXPECT_EQ(untitled, 2) << "type " << type;
    }
}

TEST_F(DesktopListing, ScreensOnlyListNoWindow)
{
    const auto screens = QDesktopSourceListing::list(QDesktopSourceListing::kScreens);
    ASSERT_FALSE(screens.isEmpty());
    for (const auto& entry : screens) {
        EXPECT_EQ(entry.getType(), 1);
        EXPECT_TRUE(entry.getAppIcon().isNull());
    }
}

TEST_F(DesktopListing, WindowThumbnailShowsItsColourAndTheIconIsItsOwnersIcon)
{
    TestWindow red(200, 150, 0xff0000, "zorva red window");
    red.setIcon(16, 0xff00ff00);
    TestWindow plain(100, 100, 0x0000ff, "zorva window without icon");
    ASSERT_TRUE(waitUntilListed({&red, &plain}));

    const auto windows = QDesktopSourceListing::list(QDesktopSourceListing::kWindows);
    const auto redEntry = entryWithId(windows, red.id());
    ASSERT_TRUE(redEntry);
    expectWellFormedThumbnail(*redEntry);
    const QImage thumbnail = redEntry->getThumbnail();
    EXPECT_EQ(thumbnail.size(), QSize(148, 112)); // 200 x 150 scaled by 0.75
    EXPECT_TRUE(closeTo(thumbnail.pixel(thumbnail.width() / 2, thumbnail.height() / 2), Qt::red));
    const QImage icon = redEntry->getAppIcon();
    ASSERT_EQ(icon.size(), QSize(16, 16));
    EXPECT_EQ(icon.pixel(8, 8), 0xff00ff00u);

    // A window without an icon of its own shows what the window manager gave it, never another's.
    const auto plainEntry = entryWithId(windows, plain.id());
    ASSERT_TRUE(plainEntry);
    EXPECT_NE(plainEntry->getAppIcon(), icon);
    expectWellFormedThumbnail(*plainEntry);
    EXPECT_TRUE(closeTo(plainEntry->getThumbnail().pixel(10, 10), Qt::blue));
}

TEST_F(DesktopListing, WithoutADisplayNothingIsListed)
{
    const std::string display = std::getenv("DISPLAY");
    setenv("DISPLAY", ":4999", 1); // no such X server
    const auto entries = QDesktopSourceListing::list(QDesktopSourceListing::kScreensAndWindows);
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(entries.isEmpty());
}

} // namespace
